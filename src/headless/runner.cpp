/*
 * Runs one question through an agent CLI and turns the outcome into an answer or a classified
 * error. Run picks the adapter, refuses what cannot work, sets up the time limit and session
 * recording, masks the prompt, and then sorts the result into success, cancellation, timeout or
 * failure. The store, registry and masker may each be null: without a store the settings' defaults
 * apply and no session id is recorded, and without a registry every run is refused.
 */
#include "headless/runner.h"

#include <fmt/core.h>

#include "adapter/registry.h"
#include "core/deadline.h"
#include "core/log.h"
#include "core/text.h"
#include "core/uuid.h"
#include "secretscan/patterns.h"
#include "store/headless_sessions.h"
#include "store/settings_catalogue.h"
#include "store/store.h"

namespace kelvra::headless {

namespace {
constexpr std::string_view kAdapterSetting = "headless_adapter";
constexpr std::string_view kTimeoutSetting = "headless_timeout_s";

// Uses the steady clock, so a change of the system time does not distort the durations logged.
double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}
}  // namespace

Runner::Runner(store::Store* st, const adapter::Registry* reg, std::optional<std::chrono::milliseconds> limit)
    : store_(st), registry_(reg), limit_(limit) {}

// The constructor's limit comes first, then the stored setting, then the setting's default when
// there is no store. A limit in the question overrides all three, but that is applied in Run.
std::chrono::milliseconds Runner::TimeLimit() const {
  if (limit_) return *limit_;
  return std::chrono::seconds(store_ ? store::IntSetting(*store_, kTimeoutSetting)
                                     : store::IntSettingDefault(kTimeoutSetting));
}

// Never logs the prompt or the answer: both carry transcript text.
Result<std::string> Runner::Run(std::stop_token stop, const Question& q) const {
  const std::string& prompt = q.prompt;
  std::string id = q.adapter_id;
  if (id.empty())
    id = store_ ? store::SettingOrDefault(*store_, kAdapterSetting)
                : std::string(store::SettingDefault(kAdapterSetting));
  const adapter::Adapter* ad = registry_ ? registry_->Get(id) : nullptr;
  // These three refusals come before the deadline starts and before a session id is recorded, so a
  // rejected question leaves nothing behind in the store.
  if (!ad) return Fail("adaptador headless desconhecido: " + id, ErrorKind::Invalid);
  if (!ad->Capabilities().Headless) return Fail("adaptador " + id + " não roda headless", ErrorKind::Invalid);
  if (IsBlank(prompt)) return Fail("prompt headless vazio", ErrorKind::Invalid);

  auto limit = q.limit ? *q.limit : TimeLimit();
  // Rounded up so that messages never show less than the real limit: 1500 ms reads as 2 s, and 200
  // ms as 1 s instead of 0.
  auto limit_s = std::chrono::ceil<std::chrono::seconds>(limit).count();
  Logf("headless: {} começou (prompt de {} bytes, limite de {} s)", id, prompt.size(), limit_s);
  auto started = std::chrono::steady_clock::now();
  // Joins the caller's stop and the time limit in the one token the adapter watches; the checks
  // after the run tell the two causes apart.
  Deadline deadline(stop, limit);
  adapter::HeadlessOpts hopts;
  hopts.WorkingDir = q.working_dir;
  hopts.MCPURL = q.mcp_url;
  hopts.Model = q.model;
  if (store_ && ad->Capabilities().OwnSessionID) {
    // The run's session id is chosen and recorded before the CLI starts, so
    // an import that meets its file half-written still knows it is ours.
    hopts.SessionID = NewUUID();
    // Failing here ends the run before the CLI starts, since a session nobody recorded would be
    // imported as the user's own.
    if (auto st = store::RememberHeadlessSession(*store_, id, hopts.SessionID); !st)
      return Fail(Wrap("headless: sessão não registrada", st.error()));
  }
  if (store_) {
    // The session the CLI stored for this run is ours: the import leaves it out.
    hopts.OnSessionID = [this, &id](const std::string& session_id) {
      if (session_id.empty()) return;
      // The CLI has already been started, so a failed record is only logged and the answer is
      // kept. `id` is captured by reference, so the callback must not be called after Run returns.
      if (auto st = store::RememberHeadlessSession(*store_, id, session_id); !st)
        Logf("headless: {} sessão {} não registrada: {}", id, session_id, st.error().Text());
    };
  }
  auto run = ad->RunHeadless(deadline.Token(), masker_ ? masker_->Mask(prompt) : prompt, hopts);
  double took = SecondsSince(started);
  // Tested first, so an answer that arrives just as the limit passes or `stop` fires is still
  // returned.
  if (run.status) {
    Logf("headless: {} respondeu em {:.1f} s ({} bytes)", id, took, run.Value.size());
    return std::move(run.Value);
  }
  // Checked before the deadline, so a run that was both cancelled and out of time is reported as
  // cancelled.
  if (stop.stop_requested()) {
    Logf("headless: {} cancelado após {:.1f} s", id, took);
    return Fail(Error("execução cancelada", ErrorKind::Canceled));
  }
  if (deadline.Expired()) {
    Logf("headless: {} parado no limite de {} s", id, limit_s);
    return Fail(fmt::format("tempo esgotado após {} s", limit_s));
  }
  Logf("headless: {} falhou após {:.1f} s: {}", id, took, secretscan::MaskSecrets(run.status.error().Text()));
  // The program's own words may quote a token: masked before they go anywhere.
  const Error& err = run.status.error();
  // The error kind is carried over into the masked copy, so callers can still choose their
  // response by it.
  return Fail(Wrap(id, Error(secretscan::MaskSecrets(err.Text()), err.Kind())));
}

Ask Runner::AsAsk() const {
  return [this](std::stop_token stop, const Question& q) { return Run(stop, q); };
}

}  // namespace kelvra::headless
