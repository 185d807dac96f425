#include "adapter/pidev/pidev.h"

#include "adapter/detect.h"
#include "adapter/fields.h"
#include "adapter/files.h"
#include "adapter/headless_run.h"
#include "adapter/pidev/message.h"
#include "core/search_path.h"
#include "core/text.h"

namespace kelvra::adapter::pidev {

using simdjson::error_code;

Adapter New() {
  Adapter a;
  a.SessionsRoot = HomeJoin(".pi/agent/sessions");
  return a;
}

std::string Adapter::SessionsRootOrDefault() const {
  return SessionsRoot.empty() ? HomeJoin(".pi/agent/sessions") : SessionsRoot;
}

Result<CmdSpec> Adapter::BuildInteractive(const SpawnOpts& o) const {
  CmdSpec c;
  c.Path = "pi";
  // pi takes no "--" before its message; a leading line feed keeps a primer
  // that starts with "-" from being read as an option.
  if (!o.Model.empty()) c.Args.insert(c.Args.end(), {"--model", o.Model});
  if (!IsBlank(o.Primer)) c.Args.push_back(o.Primer[0] == '-' ? "\n" + o.Primer : o.Primer);
  if (!o.ConfigDir.empty()) c.Env.push_back("PI_CODING_AGENT_SESSION_DIR=" + o.ConfigDir);
  c.Dir = o.WorkingDir;
  return c;
}

namespace {

// Hands each reply the model finished (a "message_end" of the assistant) in
// the program's JSON events to `fn`, in order.
template <typename F>
void ForEachFinishedReply(const std::string& output, F&& fn) {
  JsonlReader reader;
  std::string scratch;
  reader.ForEachObjectInText(output, [&](od::object& obj, bool&) -> error_code {
    std::string_view type;
    Message m;
    bool has_message = false;
    auto e = ForEachMember(obj, [&](std::string_view k, od::value v) -> error_code {
      if (k == "type") return ReadStringView(v, type, scratch);
      if (k != "message") return simdjson::SUCCESS;
      has_message = true;
      return ReadMessage(v, m);
    });
    if (e) return e;
    if (type == "message_end" && has_message && m.role == "assistant") fn(m);
    return simdjson::SUCCESS;
  });
}

}  // namespace

std::string ExtractAnswer(const std::string& output) {
  std::string answer;
  bool any = false;
  ForEachFinishedReply(output, [&](Message& m) {
    std::string text = m.Text();
    if (text.empty()) return;
    if (any) answer += '\n';
    answer += text;
    any = true;
  });
  return any ? answer : std::string(TrimSpace(output));
}

std::string ExtractSessionID(const std::string& output) {
  std::string id;
  JsonlReader reader;
  std::string scratch[2];
  reader.ForEachObjectInText(output, [&](od::object& obj, bool& stop) -> error_code {
    std::string_view type, sid;
    auto e = ForEachMember(obj, [&](std::string_view k, od::value v) -> error_code {
      if (k == "type") return ReadStringView(v, type, scratch[0]);
      if (k == "id") return ReadStringView(v, sid, scratch[1]);
      return simdjson::SUCCESS;
    });
    if (e) return e;
    if (type == "session" && !sid.empty()) {
      id = sid;
      stop = true;
    }
    return simdjson::SUCCESS;
  });
  return id;
}

std::optional<std::string> ExtractError(const std::string& output) {
  std::optional<std::string> why;
  // The program retries a failed call: only how the last one ended counts.
  ForEachFinishedReply(output, [&](Message& m) {
    if (m.Failed())
      why = std::move(m.error_message);
    else
      why.reset();
  });
  return why;
}

Partial<std::string> Adapter::RunHeadless(std::stop_token stop, const std::string& prompt,
                                          const HeadlessOpts& o) const {
  // With no message argument the program takes the prompt from standard input.
  Command cmd{"pi", {"-p", "--mode", "json"}, {}, o.WorkingDir, prompt};
  if (!o.Model.empty()) cmd.Args.insert(cmd.Args.end(), {"--model", o.Model});
  // A model that fails still lets the program exit 0: its last reply says so.
  return RunReadingEvents(stop, cmd, o, EventOutput{ExtractSessionID, ExtractError, ExtractAnswer});
}

Result<std::vector<std::string>> Adapter::ListModels(std::stop_token stop) const {
  if (auto p = LookPath("pi"); !p) return Fail(p.error());
  auto run = RunCaptured(stop, Command{"pi", {"--list-models"}, {}, {}});
  if (!run.status) return Fail(run.status.error());
  std::vector<std::string> out;
  for (std::string_view line : TrimmedLines(run.Value)) {
    size_t end = 0;
    while (end < line.size() && line[end] != ' ' && (line[end] < '\t' || line[end] > '\r')) ++end;
    AddUnique(out, line.substr(0, end));
  }
  return out;
}

}  // namespace kelvra::adapter::pidev
