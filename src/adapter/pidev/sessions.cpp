// pi's session files: discovery and transcripts.
#include <sys/stat.h>

#include <optional>

#include "adapter/fields.h"
#include "adapter/files.h"
#include "adapter/pidev/message.h"
#include "adapter/pidev/pidev.h"
#include "core/text.h"
#include "core/rfc3339.h"
#include "core/walk.h"

namespace kelvra::adapter::pidev {

using simdjson::error_code;

namespace {

struct Line {
  std::string_view type, timestamp;
  std::string id, cwd;
  Message message;
  bool has_message = false;
};

// `scratch` holds one string per member read as a view.
error_code ReadLine(od::object& obj, Line& l, std::string (&scratch)[2]) {
  return ForEachMember(obj, [&](std::string_view k, od::value v) -> error_code {
    if (k == "type") return ReadStringView(v, l.type, scratch[0]);
    if (k == "timestamp") return ReadStringView(v, l.timestamp, scratch[1]);
    if (k == "id") return ReadString(v, l.id);
    if (k == "cwd") return ReadString(v, l.cwd);
    if (k != "message") return simdjson::SUCCESS;
    od::json_type t;
    if (auto e = v.type().get(t)) return e;
    if (t == od::json_type::null) return simdjson::SUCCESS;
    l.has_message = true;
    return ReadMessage(v, l.message);
  });
}

// A session from a file whose first line is a `session` header with an id.
std::optional<ExternalSession> ScanFile(JsonlReader& reader, const std::string& path, int64_t mtime) {
  ExternalSession s;
  bool header = false, first = true;
  std::string scratch[2];
  reader.ForEachObject(path, [&](od::object& obj, bool& stop) -> error_code {
    Line l;
    if (auto e = ReadLine(obj, l, scratch)) {
      if (first) stop = true;
      return e;
    }
    if (first) {
      first = false;
      if (reader.LineNumber() != 1 || l.type != "session" || l.id.empty()) {
        stop = true;
        return simdjson::SUCCESS;
      }
      header = true;
      s.ExternalRef = l.id;
      s.Dir = l.cwd;
      s.StartedAt = ParseRFC3339Ms(l.timestamp).value_or(0);
      return simdjson::SUCCESS;
    }
    if (l.type == "message" && l.has_message && l.message.role == "user" && !IsBlank(l.message.text)) {
      s.Title = std::string(CutRunes(TrimSpace(l.message.text), 80));
      stop = true;
    }
    return simdjson::SUCCESS;
  });
  if (!header) return std::nullopt;
  s.Adapter = "pidev";
  s.Path = path;
  s.UpdatedAt = mtime;
  if (s.Title.empty()) s.Title = s.ExternalRef;
  return s;
}

}  // namespace

Result<std::vector<ExternalSession>> Adapter::DiscoverSessions(int64_t since_ms) const {
  std::string root = SessionsRootOrDefault();
  if (root.empty()) return std::vector<ExternalSession>{};
  std::vector<std::pair<std::string, int64_t>> files;
  auto walked = WalkFiles(root, [&](const std::string& path, const struct stat& st) {
    if (!EndsWith(path, ".jsonl") || (since_ms && MtimeMs(st) < since_ms)) return;
    files.emplace_back(path, MtimeMs(st));
  });
  if (!walked) return Fail(walked.error());
  std::vector<ExternalSession> out;
  JsonlReader reader;
  for (const auto& [path, mtime] : files)
    if (auto s = ScanFile(reader, path, mtime)) out.push_back(std::move(*s));
  return out;
}

Partial<std::vector<TranscriptEvent>> Adapter::ReadTranscript(const SessionRef& ref) const {
  Partial<std::vector<TranscriptEvent>> out;
  JsonlReader reader;
  std::string scratch[2];
  out.status = reader.ForEachObject(ref.Path, [&](od::object& obj, bool&) -> error_code {
    Line l;
    if (auto e = ReadLine(obj, l, scratch)) return e;
    const auto& role = l.message.role;
    if (l.type != "message" || !l.has_message) return simdjson::SUCCESS;
    if (role != "user" && role != "assistant" && role != "toolResult") return simdjson::SUCCESS;
    if (IsBlank(l.message.text)) return simdjson::SUCCESS;
    out.Value.push_back(TranscriptEvent{role, role, std::move(l.message.text),
                                        l.message.has_usage ? l.message.input : 0,
                                        l.message.has_usage ? l.message.output : 0,
                                        ParseRFC3339Ms(l.timestamp).value_or(0)});
    return simdjson::SUCCESS;
  });
  return out;
}

}  // namespace kelvra::adapter::pidev
