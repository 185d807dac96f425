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
#include "metasession/meta.h"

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
  bool header = false, first = true, ours = false;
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
      ours = metasession::IsKelvraMeta(l.message.text);
      stop = true;
    }
    return simdjson::SUCCESS;
  });
  if (!header || ours) return std::nullopt;
  s.Adapter = "pidev";
  s.Path = path;
  s.UpdatedAt = mtime;
  if (s.Title.empty()) s.Title = s.ExternalRef;
  return s;
}

}  // namespace

Result<std::vector<SourceFile>> Adapter::ListSourceFiles() const {
  std::vector<SourceFile> files;
  std::string root = SessionsRootOrDefault();
  if (root.empty()) return files;
  auto walked = WalkFiles(root, [&](const std::string& path, const struct stat& st) {
    if (EndsWith(path, ".jsonl")) files.push_back(SourceFileOf(path, st));
  });
  if (!walked) return Fail(walked.error());
  return files;
}

Result<std::vector<ExternalSession>> Adapter::DiscoverInFiles(const std::vector<std::string>& paths) const {
  std::vector<ExternalSession> out;
  JsonlReader reader;
  for (const auto& path : paths) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) continue;
    if (auto s = ScanFile(reader, path, MtimeMs(st))) out.push_back(std::move(*s));
  }
  return out;
}

Result<std::vector<ExternalSession>> Adapter::DiscoverSessions(int64_t since_ms) const {
  auto files = ListSourceFiles();
  if (!files) return Fail(files.error());
  return DiscoverInFiles(PathsSince(*files, since_ms));
}

Partial<std::vector<TranscriptEvent>> Adapter::ReadTranscript(const SessionRef& ref) const {
  return CollectTranscript(*this, ref);
}

Status Adapter::StreamTranscript(const SessionRef& ref,
                                 const std::function<bool(TranscriptEvent&&)>& on_event) const {
  JsonlReader reader;
  std::string scratch[2];
  return reader.ForEachObject(ref.Path, [&](od::object& obj, bool& stop) -> error_code {
    Line l;
    if (auto e = ReadLine(obj, l, scratch)) return e;
    const auto& role = l.message.role;
    if (l.type != "message" || !l.has_message) return simdjson::SUCCESS;
    if (role != "user" && role != "assistant" && role != "toolResult") return simdjson::SUCCESS;
    if (IsBlank(l.message.text)) return simdjson::SUCCESS;
    TranscriptEvent ev{role, role, std::move(l.message.text), l.message.has_usage ? l.message.input : 0,
                       l.message.has_usage ? l.message.output : 0, ParseRFC3339Ms(l.timestamp).value_or(0)};
    if (!on_event(std::move(ev))) stop = true;
    return simdjson::SUCCESS;
  });
}

}  // namespace kelvra::adapter::pidev
