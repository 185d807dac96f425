// Codex's rollout files: discovery, transcripts and context use.
#include <algorithm>
#include <charconv>
#include <deque>
#include <optional>
#include <type_traits>
#include <unordered_map>

#include "adapter/codex/codex.h"
#include "adapter/content_blocks.h"
#include "adapter/discover.h"
#include "adapter/fields.h"
#include "adapter/files.h"
#include "adapter/jsonl.h"
#include "core/fs.h"
#include "core/json.h"
#include "core/rfc3339.h"
#include "core/text.h"
#include "metasession/meta.h"

namespace kelvra::adapter::codex {

using simdjson::error_code;

namespace {

bool IsRollout(const std::string& path) {
  std::string base = BaseName(path);
  return StartsWith(base, "rollout-") && EndsWith(base, ".jsonl");
}

// Running token totals of a `token_count` event.
struct Totals {
  int64_t in = 0, cached = 0, cache_write = 0, out = 0;
};

// What a rollout line holds, as far as this adapter reads it.
struct Line {
  std::string_view type, timestamp;
  std::string ptype, id, cwd, role, text, model;
  bool payload_object = false;
  // Context use (token_count, task_started).
  bool has_last_usage = false;
  int64_t last_total = 0, window = 0;
  bool has_totals = false;
  Totals totals;
  // Tool calls and their outputs, and reasoning; read for transcripts only.
  std::string name, ns, call_id, input, output, reasoning;
  bool output_failed = false;
};

bool IsTextBlock(std::string_view t) { return t == "text" || t == "input_text" || t == "output_text"; }

// The exit code a command's output names in its header ("Process exited
// with code 2", "Exit code: 1"), before the command's own output begins.
std::optional<int> HeaderExitCode(std::string_view text) {
  for (int n = 0; n < 8 && !text.empty(); ++n) {
    size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    if (StartsWith(line, "Output:")) break;
    for (std::string_view prefix : {std::string_view("Process exited with code "), std::string_view("Exit code: ")}) {
      if (!StartsWith(line, prefix)) continue;
      std::string_view num = TrimSpace(line.substr(prefix.size()));
      int code = 0;
      auto [end, ec] = std::from_chars(num.data(), num.data() + num.size(), code);
      if (ec == std::errc() && end == num.data() + num.size()) return code;
    }
  }
  return std::nullopt;
}

// A tool's output as the program stored it: a text, which older versions
// wrote as JSON ({"output": ..., "metadata": {"exit_code": ...}}); a list
// of content parts; or an object with `content` and `success`. Failed when
// it reports a non-zero exit code or no success.
error_code ReadOutput(od::value v, Line& l) {
  od::json_type t;
  if (auto e = v.type().get(t)) return e;
  if (t == od::json_type::array) return ContentText(v, IsTextBlock, l.output, /*others=*/true);
  if (t == od::json_type::object) {
    std::string_view raw;
    if (auto e = RawJson(v, raw)) return e;
    l.output = std::string(raw);
  } else if (t == od::json_type::string) {
    if (auto e = ReadString(v, l.output)) return e;
  } else {
    return simdjson::SUCCESS;
  }
  if (!l.output.empty() && l.output.front() == '{') {
    auto j = nlohmann::json::parse(l.output, nullptr, false);
    if (j.is_object()) {
      if (auto s = j.find("success"); s != j.end() && s->is_boolean() && !s->get<bool>()) l.output_failed = true;
      if (auto m = j.find("metadata"); m != j.end() && m->is_object()) {
        if (auto c = m->find("exit_code"); c != m->end() && c->is_number_integer() && c->get<int64_t>() != 0)
          l.output_failed = true;
      }
      for (const char* key : {"output", "content"}) {
        if (auto o = j.find(key); o != j.end() && o->is_string()) {
          l.output = o->get<std::string>();
          break;
        }
      }
    }
  }
  if (auto code = HeaderExitCode(l.output); code && *code != 0) l.output_failed = true;
  return simdjson::SUCCESS;
}

error_code ReadTotals(od::value v, Totals& t) {
  return ForEachMember(v, [&](std::string_view k, od::value uv) -> error_code {
    int64_t* field = k == "input_tokens"               ? &t.in
                     : k == "cached_input_tokens"      ? &t.cached
                     : k == "cache_write_input_tokens" ? &t.cache_write
                     : k == "output_tokens"            ? &t.out
                                                       : nullptr;
    if (field && ReadInt(uv, *field) != simdjson::SUCCESS) *field = 0;
    return simdjson::SUCCESS;
  });
}

error_code ReadInfo(od::value v, Line& l) {
  od::json_type it;
  if (auto e = v.type().get(it)) return e;
  if (it != od::json_type::object) return simdjson::SUCCESS;
  return ForEachMember(v, [&](std::string_view ik, od::value iv) -> error_code {
    od::json_type ut;
    if (auto e = iv.type().get(ut)) return e;
    if (ut != od::json_type::object) return simdjson::SUCCESS;
    if (ik == "total_token_usage") {
      l.has_totals = true;
      return ReadTotals(iv, l.totals);
    }
    if (ik != "last_token_usage") return simdjson::SUCCESS;
    l.has_last_usage = true;
    return ForEachMember(iv, [&](std::string_view uk, od::value uv) -> error_code {
      if (uk == "total_tokens" && ReadInt(uv, l.last_total) != simdjson::SUCCESS) l.last_total = 0;
      return simdjson::SUCCESS;
    });
  });
}

// `tools`: the members only a transcript needs (tool calls, outputs,
// reasoning, models, token totals) are read too.
error_code ReadPayload(od::value v, Line& l, bool tools) {
  od::json_type t;
  if (auto e = v.type().get(t)) return e;
  if (t != od::json_type::object) return simdjson::SUCCESS;
  l.payload_object = true;
  auto lenient_string = [&](od::value sv, std::string& out) {
    if (ReadString(sv, out) != simdjson::SUCCESS) out.clear();
    return simdjson::SUCCESS;
  };
  return ForEachMember(v, [&](std::string_view k, od::value pv) -> error_code {
    if (k == "type") return lenient_string(pv, l.ptype);
    if (k == "id") return lenient_string(pv, l.id);
    if (k == "cwd") return lenient_string(pv, l.cwd);
    if (k == "role") return lenient_string(pv, l.role);
    if (k == "content") {
      if (auto e = ContentText(pv, IsTextBlock, l.text)) return e;
      l.text.assign(TrimSpace(l.text));
      return simdjson::SUCCESS;
    }
    if (k == "model_context_window") {
      if (ReadInt(pv, l.window) != simdjson::SUCCESS) l.window = 0;
      return simdjson::SUCCESS;
    }
    if (k == "info") return ReadInfo(pv, l);
    if (!tools) return simdjson::SUCCESS;
    if (k == "name") return lenient_string(pv, l.name);
    if (k == "namespace") return lenient_string(pv, l.ns);
    if (k == "call_id") return lenient_string(pv, l.call_id);
    if (k == "model") return lenient_string(pv, l.model);
    if (k == "arguments" || k == "input") {
      // `arguments` is JSON inside a string; a custom tool's `input` is free text.
      od::json_type at;
      if (auto e = pv.type().get(at)) return e;
      if (at != od::json_type::string) {
        std::string_view raw;
        if (auto e = RawJson(pv, raw)) return e;
        l.input = ToolInputText(raw);
        return simdjson::SUCCESS;
      }
      std::string s;
      if (auto e = ReadString(pv, s)) return e;
      if (k == "input") s = nlohmann::json(s).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
      l.input = ToolInputText(s);
      return simdjson::SUCCESS;
    }
    if (k == "action") {  // a local shell call's command
      std::string_view raw;
      if (auto e = RawJson(pv, raw)) return e;
      l.input = ToolInputText(raw);
      return simdjson::SUCCESS;
    }
    if (k == "output") return ReadOutput(pv, l);
    if (k == "success") {
      od::json_type st;
      if (auto e = pv.type().get(st)) return e;
      bool ok = true;
      if (st == od::json_type::boolean && pv.get_bool().get(ok) == simdjson::SUCCESS && !ok) l.output_failed = true;
      return simdjson::SUCCESS;
    }
    if (k == "summary") {  // a reasoning item's visible summary
      auto is_summary = [](std::string_view bt) { return bt == "summary_text"; };
      std::string s;
      if (auto e = ContentText(pv, is_summary, s)) return e;
      if (!s.empty()) l.reasoning = std::move(s);
      return simdjson::SUCCESS;
    }
    if (k == "thread_settings") {  // the settings a thread runs with, its model among them
      od::json_type st;
      if (auto e = pv.type().get(st)) return e;
      if (st != od::json_type::object) return simdjson::SUCCESS;
      return ForEachMember(pv, [&](std::string_view sk, od::value sv) -> error_code {
        return sk == "model" ? lenient_string(sv, l.model) : simdjson::SUCCESS;
      });
    }
    return simdjson::SUCCESS;
  });
}

// Reads every rollout line of a file into `on_line`.
template <typename F>
Status ForEachLine(JsonlReader& reader, const std::string& path, bool tools, F&& on_line, bool* opened = nullptr) {
  std::string scratch[2];  // one per member read as a view
  return reader.ForEachObject(
      path,
      [&](od::object& obj, bool& stop) -> error_code {
        Line l;
        auto e = ForEachMember(obj, [&](std::string_view k, od::value v) -> error_code {
          if (k == "type") return ReadStringView(v, l.type, scratch[0]);
          if (k == "timestamp") return ReadStringView(v, l.timestamp, scratch[1]);
          if (k == "payload") return ReadPayload(v, l, tools);
          return simdjson::SUCCESS;
        });
        if (e) return e;
        // A handler that returns false ends the reading.
        if constexpr (std::is_same_v<decltype(on_line(l)), bool>) {
          if (!on_line(l)) stop = true;
        } else {
          on_line(l);
        }
        return simdjson::SUCCESS;
      },
      opened);
}

bool UserMessage(const Line& l) { return l.type == "response_item" && l.ptype == "message" && l.role == "user"; }

// The thread names the program keeps in <codex home>/session_index.jsonl, one
// line per naming ({"id", "thread_name", "updated_at"}): the last one counts.
std::unordered_map<std::string, std::string> ThreadNames(const std::string& index) {
  std::unordered_map<std::string, std::string> names;
  JsonlReader reader(64 << 10, 1 << 20);
  std::string scratch[2];
  (void)reader.ForEachObject(index, [&](od::object& obj, bool&) -> error_code {
    std::string_view id, name;
    auto e = ForEachMember(obj, [&](std::string_view k, od::value v) -> error_code {
      if (k == "id") return ReadStringView(v, id, scratch[0]);
      if (k == "thread_name") return ReadStringView(v, name, scratch[1]);
      return simdjson::SUCCESS;
    });
    if (!e && !id.empty() && !IsBlank(name)) names[std::string(id)] = std::string(TrimSpace(name));
    return e;
  });
  return names;
}

// Puts each `token_count`'s increase of the running totals on the model
// reply it counts: the program writes it after the reply's items (its
// message, tool calls, and the tool outputs that follow), so the events from
// the reply's first assistant event on are held until it comes. An increase
// with no assistant event before it goes to the next one.
class UsageAttributor {
 public:
  explicit UsageAttributor(const std::function<bool(TranscriptEvent&&)>& emit) : emit_(emit) {}

  bool Add(TranscriptEvent&& ev) {
    if (ev.Role == "assistant" && !target_) {
      target_ = held_.size();
      if (carry_) {
        Put(ev, *carry_);
        carry_.reset();
      }
    }
    if (!target_) return emit_(std::move(ev));
    held_bytes_ += ev.Content.size();
    held_.push_back(std::move(ev));
    // A reply whose count never comes is not held without end.
    return held_bytes_ <= kHoldLimit || Flush();
  }

  bool Count(const Totals& now) {
    Totals d = now;
    // A total below the last one is a count started again (a resumed run).
    if (seen_ && now.in >= last_.in && now.cached >= last_.cached && now.cache_write >= last_.cache_write &&
        now.out >= last_.out)
      d = Totals{now.in - last_.in, now.cached - last_.cached, now.cache_write - last_.cache_write,
                 now.out - last_.out};
    last_ = now;
    seen_ = true;
    if (!target_) {
      Totals c = carry_.value_or(Totals{});
      carry_ = Totals{c.in + d.in, c.cached + d.cached, c.cache_write + d.cache_write, c.out + d.out};
      return true;
    }
    Put(held_[*target_], d);
    return Flush();
  }

  bool Flush() {
    target_.reset();
    held_bytes_ = 0;
    while (!held_.empty()) {
      TranscriptEvent ev = std::move(held_.front());
      held_.pop_front();
      if (!emit_(std::move(ev))) {
        held_.clear();
        return false;
      }
    }
    return true;
  }

 private:
  static constexpr size_t kHoldLimit = 8 << 20;

  static void Put(TranscriptEvent& ev, const Totals& d) {
    ev.TokensIn += std::max<int64_t>(0, d.in - d.cached);
    ev.CacheRead += d.cached;
    ev.CacheWrite += d.cache_write;
    ev.TokensOut += d.out;
  }

  const std::function<bool(TranscriptEvent&&)>& emit_;
  std::deque<TranscriptEvent> held_;
  size_t held_bytes_ = 0;
  std::optional<size_t> target_;  // index in held_ of the reply's first assistant event
  std::optional<Totals> carry_;
  Totals last_;
  bool seen_ = false;
};

}  // namespace

std::string Adapter::SessionIndexPath() const {
  return fs::JoinPath(fs::ParentDir(SessionsRootOrDefault()), "session_index.jsonl");
}

std::vector<WatchRoot> Adapter::WatchRoots() const { return {WatchRoot{SessionsRootOrDefault(), {".jsonl"}, true}}; }

Result<std::vector<SourceFile>> Adapter::ListSourceFiles() const {
  return ListFilesUnder(SessionsRootOrDefault(), IsRollout);
}

Result<std::vector<ExternalSession>> Adapter::DiscoverInFiles(const std::vector<std::string>& files) const {
  std::vector<ExternalSession> out;
  if (files.empty()) return out;
  auto names = ThreadNames(SessionIndexPath());
  JsonlReader reader;
  for (const auto& path : files) {
    ExternalSession s;
    std::string first_user;  // the first message the user wrote, past the injected context
    bool opened = false, have_first = false;
    ForEachLine(
        reader, path, /*tools=*/false,
        [&](const Line& l) {
          if (auto t = ParseRFC3339Ms(l.timestamp)) {
            if (!s.StartedAt) s.StartedAt = *t;
            s.UpdatedAt = *t;
          }
          if (l.type == "session_meta") {
            if (s.ExternalRef.empty()) s.ExternalRef = l.id;
            if (s.Dir.empty()) s.Dir = l.cwd;
          }
          if (!have_first && UserMessage(l) && !l.text.empty() && l.text[0] != '<') {
            have_first = true;
            first_user = l.text;
          }
        },
        &opened);
    if (!opened || metasession::IsKelvraMeta(first_user)) continue;
    if (s.ExternalRef.empty()) s.ExternalRef = BaseNameWithoutJsonl(path);
    if (auto n = names.find(s.ExternalRef); n != names.end()) s.Title = n->second;
    s.Path = path;
    s.Adapter = "codex";
    out.push_back(std::move(s));
  }
  return out;
}

Status Adapter::StreamTranscript(const SessionRef& ref, const std::function<bool(TranscriptEvent&&)>& on_event) const {
  JsonlReader reader;
  UsageAttributor usage(on_event);
  std::unordered_map<std::string, std::string> tools;  // tool names by call id, for the outputs
  std::string model;
  bool go_on = true;
  auto st = ForEachLine(reader, ref.Path, /*tools=*/true, [&](const Line& l) {
    if (l.type == "turn_context" || (l.type == "event_msg" && l.ptype == "thread_settings_applied")) {
      if (!l.model.empty()) model = l.model;
      return true;
    }
    if (l.type == "event_msg" && l.ptype == "token_count") {
      go_on = !l.has_totals || usage.Count(l.totals);
      return go_on;
    }
    if (l.type != "response_item") return true;
    TranscriptEvent ev;
    ev.CreatedAt = ParseRFC3339Ms(l.timestamp).value_or(0);
    if (l.ptype == "message") {
      if ((l.role != "user" && l.role != "assistant") || l.text.empty()) return true;  // developer notes
      ev.Role = l.role;
      ev.Kind = kKindText;
      ev.Content = l.text;
    } else if (l.ptype == "reasoning") {
      if (IsBlank(l.reasoning)) return true;
      ev.Role = "assistant";
      ev.Kind = kKindThinking;
      ev.Content = std::string(TrimSpace(l.reasoning));
    } else if (l.ptype == "function_call" || l.ptype == "custom_tool_call" || l.ptype == "local_shell_call") {
      ev.Role = "assistant";
      ev.Kind = kKindToolCall;
      ev.Tool = l.ptype == "local_shell_call" ? "local_shell" : l.ns.empty() ? l.name : l.ns + "__" + l.name;
      ev.CallID = l.call_id;
      ev.Content = l.input;
      if (!ev.CallID.empty()) tools[ev.CallID] = ev.Tool;
    } else if (l.ptype == "function_call_output" || l.ptype == "custom_tool_call_output") {
      ev.Role = "tool";
      ev.Kind = kKindToolResult;
      ev.CallID = l.call_id;
      if (auto it = tools.find(l.call_id); it != tools.end()) ev.Tool = it->second;
      ev.Content = ClipToolText(l.output);
      ev.IsError = l.output_failed;
    } else {
      return true;
    }
    if (ev.Role == "assistant") ev.Model = model;
    go_on = usage.Add(std::move(ev));
    return go_on;
  });
  if (go_on) usage.Flush();
  return st;
}

ContextUse Adapter::ContextUsage(const SessionRef& ref) const {
  if (ref.Path.empty()) return {};
  JsonlReader reader;
  bool found = false;
  int64_t total = 0, window = 0;
  ForEachLine(reader, ref.Path, /*tools=*/false, [&](const Line& l) {
    if (!l.payload_object) return;
    if ((l.type == "token_count" || l.ptype == "token_count") && l.has_last_usage) {
      found = true;
      total = l.last_total;
    }
    if ((l.type == "task_started" || l.ptype == "task_started") && l.window > 0) window = l.window;
  });
  if (!found) return {};
  return ContextUse{total, window > 0 ? window : 256000, true};
}

}  // namespace kelvra::adapter::codex
