/*
 * Runs one chat turn: checks the message, claims the thread, stores the user's text, gathers past
 * sessions, asks the model and stores the outcome. Send does the checks and the claim, then Answer
 * does the retrieval, the question and the recording. `running_`, guarded by `mu_`, holds an entry
 * for each thread being answered, and Stop and RunningSince find the run there while Send is still
 * busy. The claim has to come before the history is read and the message stored, so that two sends
 * to one thread cannot interleave.
 */
#include "chat/service.h"

#include "bus/bus.h"
#include "bus/events.h"
#include "chat/answer.h"
#include "chat/prompt.h"
#include "chat/suggestions.h"
#include "core/clock.h"
#include "core/json.h"
#include "core/text.h"
#include "distill/prompt.h"
#include "secretscan/patterns.h"
#include "store/projects.h"

namespace kelvra::chat {

namespace {

constexpr size_t kTitleChars = 60;

// A thread without a title is named after its first message's first line.
std::string TitleFrom(std::string_view text) {
  std::string_view t = TrimSpace(text);
  t = TrimSpace(t.substr(0, t.find('\n')));
  std::string title(CutRunes(t, kTitleChars));
  // `t` is already trimmed to the first line, so the ellipsis marks a cut within that line and not
  // the lines left out. The sizes are in bytes, which also works for accented text, since a cut
  // title has fewer bytes than its source.
  if (title.size() < t.size()) title += "…";
  return title;
}

}  // namespace

// The thread's one running answer: claimed for the length of a Send.
class Service::Slot {
 public:
  // Looks up and inserts under one lock, so of two concurrent sends only one gets the thread. For
  // the other, run_ stays null, which is what Claimed reports and what keeps the destructor from
  // erasing the winner's entry.
  Slot(Service& svc, std::string thread_id) : svc_(svc), id_(std::move(thread_id)) {
    std::lock_guard lock(svc_.mu_);
    if (svc_.running_.contains(id_)) return;
    run_ = std::make_shared<Running>();
    run_->since = NowMs();
    svc_.running_[id_] = run_;
  }
  ~Slot() {
    if (!run_) return;
    std::lock_guard lock(svc_.mu_);
    svc_.running_.erase(id_);
  }
  Slot(const Slot&) = delete;
  Slot& operator=(const Slot&) = delete;

  bool Claimed() const { return static_cast<bool>(run_); }
  // Dereferences run_, so it may be called only after Claimed returned true.
  const Running& Run() const { return *run_; }

 private:
  Service& svc_;
  std::string id_;
  std::shared_ptr<Running> run_;
};

Service::Service(ServiceDeps deps) : deps_(std::move(deps)) {}

Status Service::CheckAdapter(const std::string& provider) const {
  // An empty provider is accepted, and when neither message nor thread names one, the empty id
  // goes into the question as it is. The match is exact, while KnownCLI ignores letter case.
  if (provider.empty() || deps_.adapters.contains(provider)) return Ok();
  return Fail("CLI desconhecida: " + provider, ErrorKind::Invalid);
}

bool Service::KnownCLI(const std::string& cli) const {
  for (const auto& a : deps_.adapters)
    if (EqualFoldAscii(cli, a)) return true;
  return false;
}

Result<store::ChatThread> Service::CreateThread(const Scope& scope, const std::string& provider,
                                                const std::string& model, const std::string& title) {
  if (auto st = CheckAdapter(provider); !st) return Fail(st.error());
  for (const auto& cli : scope.clis)
    if (!KnownCLI(cli)) return Fail("CLI desconhecida: " + cli, ErrorKind::Invalid);
  if (scope.window_days < 0) return Fail("window_days não pode ser negativo", ErrorKind::Invalid);
  if (!scope.project_id.empty()) {
    auto p = store::GetProject(*deps_.store, scope.project_id);
    // A project that does not exist is bad input from the caller, so NoRows becomes Invalid; other
    // store errors keep their kind.
    if (!p && p.error().Is(ErrorKind::NoRows)) return Fail("projeto não encontrado", ErrorKind::Invalid);
    if (!p) return Fail(p.error());
  }
  return store::CreateChatThread(*deps_.store, EncodeCompact(ToJson(scope)), provider, model,
                                 std::string(TrimSpace(title)));
}

Result<store::ChatMessage> Service::Append(const std::string& thread_id, const std::string& role,
                                           const std::string& content, const std::string& sources,
                                           std::string_view status, const std::vector<std::string>& created) {
  auto m =
      store::AppendChatMessage(*deps_.store, thread_id, role, content, sources, status, EncodeCompact(Json(created)));
  // Published only after the store succeeded, because the event carries the Seq of the stored row.
  if (m && deps_.bus)
    deps_.bus->Publish(bus::events::kChatMessage, bus::events::ChatMessage(thread_id, m->Seq, m->Role, m->Status,
                                                                           static_cast<int64_t>(created.size())));
  return m;
}

Result<Reply> Service::Send(std::stop_token client, const std::string& thread_id, const std::string& text,
                            const std::string& provider, const std::string& model) {
  if (IsBlank(text)) return Fail("text obrigatório", ErrorKind::Invalid);
  auto thread = store::GetChatThread(*deps_.store, thread_id);
  if (!thread && thread.error().Is(ErrorKind::NoRows)) return Fail(std::string(kThreadNotFound), ErrorKind::NoRows);
  if (!thread) return Fail(thread.error());
  const std::string use_provider = provider.empty() ? thread->Provider : provider;
  const std::string use_model = model.empty() ? thread->Model : model;
  if (auto st = CheckAdapter(use_provider); !st) return Fail(st.error());

  // Lives until Send returns, so it covers the whole of Answer, and every early return below frees
  // the thread through the destructor.
  Slot slot(*this, thread_id);
  if (!slot.Claimed()) return Fail(std::string(kThreadBusy), ErrorKind::Conflict);
  // A message too long for any prompt is refused before it is stored.
  const size_t budget = distill::PromptBudgetBytes(*deps_.store);
  if (auto fits = CheckFits(text, budget); !fits) return Fail(fits.error());
  // Read before the new message is appended; otherwise the prompt would get this text twice, as
  // history and as the question.
  auto history = store::ListChatMessages(*deps_.store, thread_id);
  if (!history) return Fail(history.error());

  auto user = Append(thread_id, "user", text, "[]", store::kChatOk, {});
  if (!user) return Fail(user.error());
  // The result is dropped on purpose: a title that cannot be saved does not hold up the answer.
  if (thread->Title.empty()) (void)store::SetChatThreadTitle(*deps_.store, thread_id, TitleFrom(text));
  if (deps_.bus) deps_.bus->Publish(bus::events::kChatStarted, bus::events::ChatStarted(thread_id, slot.Run().since));

  // The stop button and a client that leaves both end the answer.
  std::stop_source stop = slot.Run().stop;
  // The copied source shares its state with the one in `running_`, so Stop and the client's token
  // end the same answer. The callback refers to the local `stop` and is declared after it, hence
  // destroyed before it. If the client has already gone, the callback runs right here.
  std::stop_callback on_client_gone(client, [&stop] { stop.request_stop(); });
  return Answer(stop.get_token(), *thread, *history, std::move(*user), use_provider, use_model, budget);
}

Result<Reply> Service::Answer(std::stop_token stop, const store::ChatThread& thread,
                              const std::vector<store::ChatMessage>& history, store::ChatMessage user,
                              const std::string& provider, const std::string& model, size_t budget) {
  Reply reply{.user = std::move(user)};
  const Scope scope = ParseScope(thread.Scope);
  // The steps that can fail sit in one lambda so that each failure reaches the handling below.
  // Returning straight from Answer would leave the stored user message with no assistant message
  // after it.
  auto answer = [&]() -> Result<std::string> {
    auto found = Retrieve(*deps_.store, scope, reply.user.Content, stop);
    if (!found) return Fail(found.error());
    auto prompt = BuildPrompt(history, *found, reply.user.Content, budget);
    if (!prompt) return Fail(prompt.error());
    reply.sources = std::move(prompt->used);
    return deps_.ask(stop, headless::Question{.prompt = prompt->text, .adapter_id = provider, .model = model});
  }();

  if (!answer) {
    // The token is checked besides the error's kind, since a call cut short may report some other
    // error. A stop stores an empty message and returns a normal reply; a failure stores the
    // masked error text and returns it as an error too.
    const bool stopped = stop.stop_requested() || answer.error().Is(ErrorKind::Canceled);
    const std::string why = stopped ? "" : secretscan::MaskSecrets(answer.error().Text());
    auto m = Append(thread.ID, "assistant", why, "[]", stopped ? store::kChatStopped : store::kChatFailed, {});
    if (!m) return Fail(m.error());
    if (!stopped) return Fail("falha ao gerar resposta: " + why);
    reply.assistant = std::move(*m);
    // Keeps the reply in line with the "[]" just stored: the sources may have been filled before
    // the stop came.
    reply.sources.clear();
    return reply;
  }

  // The array is read before anything is masked: masking works on the
  // decoded texts, so it can never break the JSON.
  const ParsedAnswer parsed = ParseAnswer(*answer);
  const std::string prose = secretscan::MaskSecrets(parsed.text);
  // Takes the unmasked parse, as CreateSuggestions masks each candidate itself, and runs before
  // the append so that the message can carry the new ids.
  reply.created = CreateSuggestions(*deps_.store, *deps_.knowledge, parsed, scope);
  auto m = Append(thread.ID, "assistant", prose, EncodeCompact(ToJson(reply.sources)), store::kChatOk, reply.created);
  if (!m) return Fail(m.error());
  reply.assistant = std::move(*m);
  return reply;
}

// Only requests the stop. The entry stays until the running Send returns, so in the meantime
// RunningSince still gives its start, a further Stop returns true and a new Send gets a Conflict.
bool Service::Stop(const std::string& thread_id) {
  std::lock_guard lock(mu_);
  auto it = running_.find(thread_id);
  if (it == running_.end()) return false;
  it->second->stop.request_stop();
  return true;
}

std::optional<int64_t> Service::RunningSince(const std::string& thread_id) const {
  std::lock_guard lock(mu_);
  auto it = running_.find(thread_id);
  if (it == running_.end()) return std::nullopt;
  return it->second->since;
}

}  // namespace kelvra::chat
