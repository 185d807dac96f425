/*
 * Moves work from one session to a new one: it settles on a summary, launches the next session
 * with a primer built around it, then archives the old session and announces the handoff. The
 * order matters, because the old session is archived only once its successor has been launched.
 */
#include "handoff/service.h"

#include "bus/bus.h"
#include "bus/events.h"
#include "core/text.h"
#include "handoff/handoff.h"
#include "sessions/launcher.h"
#include "store/settings_catalogue.h"
#include "store/store.h"

namespace kelvra::handoff {
namespace {

// "Continuação: <title>", within the longest title a session may have.
std::string TitleOfContinuation(const std::string& title) {
  // The prefix counts towards the limit, so a title already at full length loses its end.
  return std::string(CutRunes("Continuação: " + title, kMaxNameChars));
}

}  // namespace

Result<std::string> Service::Summary(std::stop_token stop, const std::string& session_id) {
  auto summary = summaries_->GenerateSummary(stop, session_id);
  if (!summary) return Fail(Wrap("falha ao gerar resumo", summary.error()));
  return summary;
}

Result<Continuation> Service::Handoff(std::stop_token stop, const std::string& session_id,
                                      const std::string& given_summary) {
  // Read first, so an unknown session fails before a model run is spent on it.
  auto sess = store::GetSession(*store_, session_id);
  if (!sess) return Fail(sess.error());
  Continuation out;
  bool given = !IsBlank(given_summary);
  if (given) {
    out.summary = given_summary;
  } else {
    auto written = Summary(stop, session_id);
    if (!written) return Fail(written.error());
    out.summary = std::move(*written);
  }
  sessions::LaunchRequest lr;
  lr.adapter_id = store::SettingOrDefault(*store_, "headless_adapter");
  lr.project_id = sess->ProjectID;
  if (!sess->Title.empty()) lr.title = TitleOfContinuation(sess->Title);
  lr.primer = ContinuationPrimer(*store_, sess->ProjectID, out.summary);
  lr.continues = session_id;
  // A failed launch returns here with the old session still unarchived; a summary written above
  // stays stored, while a given one has not been saved yet.
  auto next = launcher_->Launch(lr);
  if (!next) return Fail(Wrap("falha ao iniciar nova sessão", next.error()));
  out.next = std::move(*next);
  // The old session keeps the summary it was handed off with; a written one is stored already.
  auto st = store_->Acquire().Transaction([&]() -> Status {
    // A failed write returns before the archiving, so the session is not archived without the
    // summary the user supplied.
    if (given)
      if (auto set = store::SetSessionSummary(*store_, session_id, given_summary); !set) return set;
    return store::ArchiveSession(*store_, session_id);
  });
  if (!st) return Fail(st.error());
  // Published only after the transaction succeeds, so listeners do not hear of a handoff whose
  // archiving failed. The bus is optional.
  if (bus_) bus_->Publish(bus::events::kSessionHandoff, bus::events::SessionHandoff(session_id, out.next.ID));
  return out;
}

}  // namespace kelvra::handoff
