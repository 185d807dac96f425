// Claude Code's stored sessions: discovery, transcripts and context use.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <optional>

#include "adapter/claudecode/claudecode.h"
#include "adapter/claudecode/content.h"
#include "adapter/fields.h"
#include "adapter/files.h"
#include "core/text.h"
#include "core/fs.h"
#include "core/rfc3339.h"
#include "core/walk.h"
#include "metasession/meta.h"

namespace kelvra::adapter::claudecode {

using simdjson::error_code;

namespace {

// Reads the content of a message object given as raw JSON inside the line.
error_code MessageText(od::parser& parser, std::string_view raw, Extracted& out) {
  simdjson::padded_string_view view(raw.data(), raw.size(), raw.size() + LineReader::kPadding);
  od::document doc;
  if (auto e = parser.iterate(view).get(doc)) return e;
  od::object msg;
  if (auto e = doc.get_object().get(msg)) return e;
  return ForEachMember(msg, [&](std::string_view key, od::value v) -> error_code {
    return key == "content" ? ExtractContent(v, out) : simdjson::SUCCESS;
  });
}

struct Scan {
  std::string id, dir, title, first_user;
  int64_t started = 0, updated = 0;
};

std::optional<ExternalSession> ScanFile(JsonlReader& reader, od::parser& msg_parser, const std::string& path) {
  Scan s;
  // One per member: a member's view may live in its scratch until the line ends.
  std::string scratch[5];
  bool opened = false;
  reader.ForEachObject(path, [&](od::object& obj, bool&) -> error_code {
    std::string_view type, sid, cwd, ts, title, msg_raw;
    auto e = ForEachMember(obj, [&](std::string_view key, od::value v) -> error_code {
      if (key == "type") return ReadStringView(v, type, scratch[0]);
      if (key == "sessionId") return s.id.empty() ? ReadStringView(v, sid, scratch[1]) : simdjson::SUCCESS;
      if (key == "cwd") return s.dir.empty() ? ReadStringView(v, cwd, scratch[2]) : simdjson::SUCCESS;
      if (key == "timestamp") return ReadStringView(v, ts, scratch[3]);
      if (key == "title") return ReadStringView(v, title, scratch[4]);
      if (key == "message" && s.first_user.empty()) {
        od::json_type t;
        if (auto e = v.type().get(t)) return e;
        if (t == od::json_type::null) return simdjson::SUCCESS;  // like an absent message
        od::object m;
        if (auto e = v.get_object().get(m)) return e;
        return m.raw_json().get(msg_raw);
      }
      return simdjson::SUCCESS;
    });
    if (e) return e;
    std::string type_s(type);
    Extracted first;
    bool take_first = false;
    if (s.first_user.empty() && type_s == "user" && !msg_raw.empty()) {
      if (MessageText(msg_parser, msg_raw, first) == simdjson::SUCCESS && !IsBlank(first.Text)) take_first = true;
    }
    if (s.id.empty() && !sid.empty()) s.id = sid;
    if (s.dir.empty() && !cwd.empty()) s.dir = cwd;
    if (type_s == "ai-title" && !title.empty()) s.title = title;
    if (take_first) s.first_user = std::move(first.Text);
    if (auto t = ParseRFC3339Ms(ts)) {
      if (!s.started) s.started = *t;
      s.updated = *t;
    }
    return simdjson::SUCCESS;
  }, &opened);
  if (!opened || metasession::IsKelvraMeta(s.first_user)) return std::nullopt;
  ExternalSession out;
  out.Adapter = "claude-code";
  out.ExternalRef = s.id.empty() ? BaseNameWithoutJsonl(path) : s.id;
  out.Title = s.title.empty() ? out.ExternalRef : s.title;
  out.Dir = s.dir;
  out.Path = path;
  out.StartedAt = s.started;
  out.UpdatedAt = s.updated;
  return out;
}

}  // namespace

Result<std::vector<SourceFile>> Adapter::ListSourceFiles() const {
  std::vector<SourceFile> files;
  auto walked = WalkFiles(ProjectsRootOrDefault(), [&](const std::string& path, const struct stat& st) {
    if (!EndsWith(path, ".jsonl") || path.find("/subagents/") != std::string::npos) return;
    files.push_back(SourceFileOf(path, st));
  });
  if (!walked) return Fail(walked.error());
  return files;
}

Result<std::vector<ExternalSession>> Adapter::DiscoverInFiles(const std::vector<std::string>& paths) const {
  return ScanFiles(paths, nullptr);
}

Result<std::vector<ExternalSession>> Adapter::ScanFiles(const std::vector<std::string>& files,
                                                        const Progress& progress) const {
  const int total = static_cast<int>(files.size());
  if (progress) progress(0, total);
  JsonlReader reader;
  od::parser msg_parser;
  std::vector<ExternalSession> out;
  for (int i = 0; i < total; ++i) {
    if (auto s = ScanFile(reader, msg_parser, files[i])) out.push_back(std::move(*s));
    if (progress && (i + 1) % 50 == 0) progress(i + 1, total);
  }
  if (progress) progress(total, total);
  return out;
}

Result<std::vector<ExternalSession>> Adapter::DiscoverSessions(int64_t since_ms) const {
  return DiscoverSessionsProgress(since_ms, nullptr);
}

Result<std::vector<ExternalSession>> Adapter::DiscoverSessionsProgress(int64_t since_ms,
                                                                       const Progress& progress) const {
  auto files = ListSourceFiles();
  if (!files) return Fail(files.error());
  return ScanFiles(PathsSince(*files, since_ms), progress);
}

Partial<std::vector<TranscriptEvent>> Adapter::ReadTranscript(const SessionRef& ref) const {
  return CollectTranscript(*this, ref);
}

Status Adapter::StreamTranscript(const SessionRef& ref,
                                 const std::function<bool(TranscriptEvent&&)>& on_event) const {
  JsonlReader reader;
  std::string scratch[2];  // one per member read as a view
  return reader.ForEachObject(ref.Path, [&](od::object& obj, bool& stop) -> error_code {
    std::string_view type, ts;
    std::string role;
    Extracted content;
    int64_t in = 0, outk = 0;
    bool has_msg = false;
    auto wanted = [](std::string_view t) { return t == "user" || t == "assistant" || t == "system"; };
    auto e = ForEachMember(obj, [&](std::string_view key, od::value v) -> error_code {
      if (key == "type") return ReadStringView(v, type, scratch[0]);
      if (key == "timestamp") return ReadStringView(v, ts, scratch[1]);
      if (key != "message" || (!type.empty() && !wanted(type))) return simdjson::SUCCESS;
      od::json_type t;
      if (auto e = v.type().get(t)) return e;
      if (t == od::json_type::null) return simdjson::SUCCESS;
      has_msg = true;
      return ForEachMember(v, [&](std::string_view mk, od::value mv) -> error_code {
        if (mk == "role") return ReadString(mv, role);
        if (mk == "content") return ExtractContent(mv, content);
        if (mk == "usage") {
          od::json_type ut;
          if (auto e = mv.type().get(ut)) return e;
          if (ut == od::json_type::null) return simdjson::SUCCESS;
          return ForEachMember(mv, [&](std::string_view uk, od::value uv) -> error_code {
            if (uk == "input_tokens") return ReadInt(uv, in);
            if (uk == "output_tokens") return ReadInt(uv, outk);
            return simdjson::SUCCESS;
          });
        }
        return simdjson::SUCCESS;
      });
    });
    if (e) return e;
    if (!has_msg || !wanted(type) || IsBlank(content.Text)) return simdjson::SUCCESS;
    TranscriptEvent ev;
    ev.Role = role.empty() ? std::string(type) : std::move(role);
    ev.Kind = std::move(content.Kind);
    ev.Content = std::move(content.Text);
    ev.TokensIn = in;
    ev.TokensOut = outk;
    ev.CreatedAt = ParseRFC3339Ms(ts).value_or(0);
    if (!on_event(std::move(ev))) stop = true;
    return simdjson::SUCCESS;
  });
}

ContextUse Adapter::ContextUsage(const SessionRef& ref) const {
  std::string path = ref.Path;
  if (path.empty() && !ref.ExternalRef.empty()) {
    std::string root = ProjectsRootOrDefault();
    std::vector<std::string> dirs;
    if (DIR* d = opendir(root.c_str())) {
      while (dirent* e = readdir(d)) {
        std::string_view n = e->d_name;
        if (n != "." && n != "..") dirs.emplace_back(n);
      }
      closedir(d);
    }
    std::sort(dirs.begin(), dirs.end());
    for (const auto& d : dirs) {
      std::string candidate = fs::JoinPath(fs::JoinPath(root, d), ref.ExternalRef + ".jsonl");
      struct stat st;
      if (::lstat(candidate.c_str(), &st) == 0) {
        path = candidate;
        break;
      }
    }
  }
  if (path.empty()) return {};
  JsonlReader reader(kContextLineInitial, kContextLineCap);
  bool found = false;
  int64_t used = 0;
  auto opened = reader.ForEachObject(path, [&](od::object& obj, bool&) -> error_code {
    int64_t u[4] = {0, 0, 0, 0};
    bool has_usage = false;
    auto e = ForEachMember(obj, [&](std::string_view key, od::value v) -> error_code {
      if (key != "message") return simdjson::SUCCESS;
      od::json_type t;
      if (auto e = v.type().get(t)) return e;
      if (t != od::json_type::object) return t == od::json_type::null ? simdjson::SUCCESS : simdjson::INCORRECT_TYPE;
      return ForEachMember(v, [&](std::string_view mk, od::value mv) -> error_code {
        if (mk != "usage") return simdjson::SUCCESS;
        od::json_type ut;
        if (auto e = mv.type().get(ut)) return e;
        if (ut == od::json_type::null) return simdjson::SUCCESS;
        has_usage = true;
        return ForEachMember(mv, [&](std::string_view uk, od::value uv) -> error_code {
          if (uk == "input_tokens") return ReadInt(uv, u[0]);
          if (uk == "cache_creation_input_tokens") return ReadInt(uv, u[1]);
          if (uk == "cache_read_input_tokens") return ReadInt(uv, u[2]);
          if (uk == "output_tokens") return ReadInt(uv, u[3]);
          return simdjson::SUCCESS;
        });
      });
    });
    if (e) return e;
    if (has_usage) {
      found = true;
      used = u[0] + u[1] + u[2] + u[3];
    }
    return simdjson::SUCCESS;
  });
  (void)opened;
  if (!found) return {};
  return ContextUse{used, 200000, true};
}

}  // namespace kelvra::adapter::claudecode
