// Codex's rollout files: discovery, transcripts and context use.
#include <sys/stat.h>

#include <type_traits>

#include "adapter/codex/codex.h"
#include "adapter/fields.h"
#include "adapter/files.h"
#include "adapter/jsonl.h"
#include "core/text.h"
#include "core/rfc3339.h"
#include "core/walk.h"
#include "metasession/meta.h"

namespace kelvra::adapter::codex {

using simdjson::error_code;

namespace {

bool IsRollout(const std::string& path) {
  std::string base = BaseName(path);
  return StartsWith(base, "rollout-") && EndsWith(base, ".jsonl");
}

// What a rollout line holds, as far as this adapter reads it.
struct Line {
  std::string_view type, timestamp;
  std::string ptype, id, cwd, role, text;
  bool payload_object = false;
  bool has_last_usage = false;
  int64_t last_total = 0, window = 0;
};

bool IsTextBlock(std::string_view t) { return t == "text" || t == "input_text" || t == "output_text"; }

// The text blocks of a message's content, joined by line feeds and trimmed.
// Content of another shape gives "".
error_code ContentText(od::value v, std::string& out) {
  od::json_type t;
  if (auto e = v.type().get(t)) return e;
  if (t != od::json_type::array) return simdjson::SUCCESS;
  od::array blocks;
  if (auto e = v.get_array().get(blocks)) return e;
  std::vector<std::string> parts;
  for (auto item : blocks) {
    od::value b;
    if (auto e = item.get(b)) return e;
    od::json_type bt;
    if (auto e = b.type().get(bt)) return e;
    if (bt != od::json_type::object) continue;
    std::string btype, btext;
    auto e = ForEachMember(b, [&](std::string_view k, od::value bv) -> error_code {
      if (k == "type" && ReadString(bv, btype)) btype.clear();
      if (k == "text" && ReadString(bv, btext)) btext.clear();
      return simdjson::SUCCESS;
    });
    if (e) return e;
    if (IsTextBlock(btype) && !btext.empty()) parts.push_back(std::move(btext));
  }
  out = std::string(TrimSpace(Join(parts, "\n")));
  return simdjson::SUCCESS;
}

error_code ReadPayload(od::value v, Line& l) {
  od::json_type t;
  if (auto e = v.type().get(t)) return e;
  if (t != od::json_type::object) return simdjson::SUCCESS;
  l.payload_object = true;
  std::string ignore;
  auto lenient_string = [&](od::value sv, std::string& out) {
    if (ReadString(sv, out) != simdjson::SUCCESS) out.clear();
    return simdjson::SUCCESS;
  };
  return ForEachMember(v, [&](std::string_view k, od::value pv) -> error_code {
    if (k == "type") return lenient_string(pv, l.ptype);
    if (k == "id") return lenient_string(pv, l.id);
    if (k == "cwd") return lenient_string(pv, l.cwd);
    if (k == "role") return lenient_string(pv, l.role);
    if (k == "content") return ContentText(pv, l.text);
    if (k == "model_context_window") {
      if (ReadInt(pv, l.window) != simdjson::SUCCESS) l.window = 0;
      return simdjson::SUCCESS;
    }
    if (k != "info") return simdjson::SUCCESS;
    od::json_type it;
    if (auto e = pv.type().get(it)) return e;
    if (it != od::json_type::object) return simdjson::SUCCESS;
    return ForEachMember(pv, [&](std::string_view ik, od::value iv) -> error_code {
      if (ik != "last_token_usage") return simdjson::SUCCESS;
      od::json_type ut;
      if (auto e = iv.type().get(ut)) return e;
      if (ut != od::json_type::object) return simdjson::SUCCESS;
      l.has_last_usage = true;
      return ForEachMember(iv, [&](std::string_view uk, od::value uv) -> error_code {
        if (uk == "total_tokens" && ReadInt(uv, l.last_total) != simdjson::SUCCESS) l.last_total = 0;
        return simdjson::SUCCESS;
      });
    });
  });
}

// Reads every rollout line of a file into `on_line`.
template <typename F>
Status ForEachLine(JsonlReader& reader, const std::string& path, F&& on_line, bool* opened = nullptr) {
  std::string scratch[2];  // one per member read as a view
  return reader.ForEachObject(
      path,
      [&](od::object& obj, bool& stop) -> error_code {
        Line l;
        auto e = ForEachMember(obj, [&](std::string_view k, od::value v) -> error_code {
          if (k == "type") return ReadStringView(v, l.type, scratch[0]);
          if (k == "timestamp") return ReadStringView(v, l.timestamp, scratch[1]);
          if (k == "payload") return ReadPayload(v, l);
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

}  // namespace

Result<std::vector<SourceFile>> Adapter::ListSourceFiles() const {
  std::vector<SourceFile> files;
  auto walked = WalkFiles(SessionsRootOrDefault(), [&](const std::string& path, const struct stat& st) {
    if (IsRollout(path)) files.push_back(SourceFileOf(path, st));
  });
  if (!walked) return Fail(walked.error());
  return files;
}

Result<std::vector<ExternalSession>> Adapter::DiscoverSessions(int64_t since_ms) const {
  auto files = ListSourceFiles();
  if (!files) return Fail(files.error());
  return DiscoverInFiles(PathsSince(*files, since_ms));
}

Result<std::vector<ExternalSession>> Adapter::DiscoverInFiles(const std::vector<std::string>& files) const {
  std::vector<ExternalSession> out;
  JsonlReader reader;
  for (const auto& path : files) {
    ExternalSession s;
    std::string first_user;  // the first message the user wrote, past the injected context
    bool opened = false, have_first = false;
    ForEachLine(
        reader, path,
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
            std::string_view first = l.text;
            first = first.substr(0, first.find('\n'));
            s.Title = std::string(TrimSpace(CutBytes(first, 120)));
          }
        },
        &opened);
    if (!opened || metasession::IsKelvraMeta(first_user)) continue;
    if (s.ExternalRef.empty()) s.ExternalRef = BaseNameWithoutJsonl(path);
    if (s.Title.empty()) s.Title = s.ExternalRef;
    s.Path = path;
    s.Adapter = "codex";
    out.push_back(std::move(s));
  }
  return out;
}

Partial<std::vector<TranscriptEvent>> Adapter::ReadTranscript(const SessionRef& ref) const {
  return CollectTranscript(*this, ref);
}

Status Adapter::StreamTranscript(const SessionRef& ref,
                                 const std::function<bool(TranscriptEvent&&)>& on_event) const {
  JsonlReader reader;
  return ForEachLine(reader, ref.Path, [&](const Line& l) {
    if (l.type != "response_item" || l.ptype != "message" || l.text.empty()) return true;
    if (l.role != "user" && l.role != "assistant") return true;
    if (l.role == "user" && l.text[0] == '<') return true;  // context the program injects
    return on_event(TranscriptEvent{l.role, "text", l.text, 0, 0, ParseRFC3339Ms(l.timestamp).value_or(0)});
  });
}

ContextUse Adapter::ContextUsage(const SessionRef& ref) const {
  if (ref.Path.empty()) return {};
  JsonlReader reader;
  bool found = false;
  int64_t total = 0, window = 0;
  ForEachLine(reader, ref.Path, [&](const Line& l) {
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
