// Gemini's per-project folders: discovery and transcripts.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <optional>

#include "adapter/fields.h"
#include "adapter/files.h"
#include "adapter/gemini/gemini.h"
#include "adapter/jsonl.h"
#include "core/text.h"
#include "core/fs.h"
#include "core/json.h"
#include "core/rfc3339.h"
#include "core/walk.h"
#include "metasession/meta.h"

namespace kelvra::adapter::gemini {

using simdjson::error_code;

namespace {

struct LogEntry {
  int64_t message_id = 0;
  std::string timestamp, message;
};

// logs.json sorted by messageId (file order among equals); empty when the
// file is missing or does not decode.
std::vector<LogEntry> ReadLog(const std::string& path) {
  std::vector<LogEntry> out;
  auto text = fs::ReadFile(path);
  if (!text) return out;
  auto v = nlohmann::json::parse(*text, nullptr, false);
  if (!v.is_array()) return out;
  for (const auto& e : v) {
    if (!e.is_object()) return {};
    LogEntry l;
    auto id = e.find("messageId");
    if (id != e.end() && id->is_number_integer()) l.message_id = id->get<int64_t>();
    auto ts = e.find("timestamp");
    if (ts != e.end() && ts->is_string()) l.timestamp = ts->get<std::string>();
    auto m = e.find("message");
    if (m != e.end() && m->is_string()) l.message = m->get<std::string>();
    out.push_back(std::move(l));
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const LogEntry& a, const LogEntry& b) { return a.message_id < b.message_id; });
  return out;
}

// Files of `dir` whose names match prefix*suffix, sorted by name.
std::vector<std::string> ListMatching(const std::string& dir, std::string_view prefix, std::string_view suffix) {
  std::vector<std::string> out;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      std::string_view n = e->d_name;
      if (n != "." && n != ".." && StartsWith(n, prefix) && EndsWith(n, suffix) &&
          n.size() >= prefix.size() + suffix.size())
        out.push_back(fs::JoinPath(dir, n));
    }
    closedir(d);
  }
  std::sort(out.begin(), out.end());
  return out;
}

// The candidate modified last; an earlier candidate wins a tie.
std::string Newest(const std::vector<std::string>& candidates) {
  std::string best;
  int64_t best_mtime = 0;
  for (const auto& c : candidates) {
    struct stat st;
    if (::stat(c.c_str(), &st) != 0) continue;
    int64_t m = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    if (best.empty() || m > best_mtime) best = c, best_mtime = m;
  }
  return best;
}

// Text parts of a content list joined by line feeds and trimmed.
std::string PartsText(const nlohmann::json& parts) {
  std::vector<std::string> texts;
  for (const auto& p : parts) {
    if (!p.is_object()) continue;
    auto t = p.find("text");
    if (t != p.end() && t->is_string() && !t->get_ref<const std::string&>().empty()) texts.push_back(*t);
  }
  return std::string(TrimSpace(Join(texts, "\n")));
}

// Events of an older-format history file (chats/*.json, checkpoints/*.json).
std::vector<TranscriptEvent> ReadHistory(const std::string& path) {
  std::vector<TranscriptEvent> out;
  auto text = fs::ReadFile(path);
  if (!text) return out;
  auto v = nlohmann::json::parse(*text, nullptr, false);
  const nlohmann::json* contents = nullptr;
  if (v.is_object() && v.contains("history") && v["history"].is_array() && !v["history"].empty())
    contents = &v["history"];
  else if (v.is_array() && !v.empty())
    contents = &v;
  if (!contents) return out;
  for (const auto& c : *contents) {
    if (!c.is_object()) continue;
    auto parts = c.find("parts");
    std::string body = parts != c.end() && parts->is_array() ? PartsText(*parts) : "";
    if (body.empty()) continue;
    std::string role = c.value("role", "");
    out.push_back(TranscriptEvent{role == "model" ? "assistant" : role, "text", body, 0, 0, 0});
  }
  return out;
}

// One message of the conversation log; a later line with the same id wins.
struct ChatMessage {
  std::string id, type, text, timestamp;
  int64_t tokens_in = 0, tokens_out = 0;
};

error_code ReadChatContent(od::value v, std::string& out) {
  od::json_type t;
  if (auto e = v.type().get(t)) return e;
  if (t == od::json_type::string) return ReadString(v, out);
  if (t != od::json_type::array) return simdjson::SUCCESS;
  od::array parts;
  if (auto e = v.get_array().get(parts)) return e;
  std::vector<std::string> texts;
  for (auto item : parts) {
    od::value p;
    if (auto e = item.get(p)) return e;
    od::json_type pt;
    if (auto e = p.type().get(pt)) return e;
    if (pt != od::json_type::object) continue;
    std::string text;
    auto e = ForEachMember(p, [&](std::string_view k, od::value pv) -> error_code {
      if (k == "text" && ReadString(pv, text)) text.clear();
      return simdjson::SUCCESS;
    });
    if (e) return e;
    if (!text.empty()) texts.push_back(std::move(text));
  }
  out = std::string(TrimSpace(Join(texts, "\n")));
  return simdjson::SUCCESS;
}

// Reads one member of a message object into `m`.
error_code ChatMessageMember(std::string_view k, od::value v, ChatMessage& m) {
  if (k == "id") return ReadString(v, m.id);
  if (k == "type") return ReadString(v, m.type);
  if (k == "timestamp") return ReadString(v, m.timestamp);
  if (k == "content") return ReadChatContent(v, m.text);
  if (k != "tokens") return simdjson::SUCCESS;
  od::json_type t;
  if (auto e = v.type().get(t)) return e;
  if (t != od::json_type::object) return simdjson::SUCCESS;
  return ForEachMember(v, [&](std::string_view tk, od::value tv) -> error_code {
    if (tk == "input" && ReadInt(tv, m.tokens_in)) m.tokens_in = 0;
    if (tk == "output" && ReadInt(tv, m.tokens_out)) m.tokens_out = 0;
    return simdjson::SUCCESS;
  });
}

struct ChatLog {
  int64_t started = 0;
  std::vector<ChatMessage> messages;
};

// How far a conversation log is read.
enum class Until { End, Header, FirstUserText };

// The first user message with words of the user's own (past the context
// block the program puts first), or "".
std::string FirstUserText(const std::vector<ChatMessage>& messages) {
  for (const auto& m : messages)
    if (m.type == "user" && !IsBlank(metasession::SkipSessionContext(m.text))) return m.text;
  return "";
}

// Replays a conversation log: a header line, message lines and
// {"$set":{...}} patches whose `messages` replaces the list.
ChatLog ReadChatLog(const std::string& path, Until until) {
  ChatLog log;
  std::map<std::string, size_t> index;
  auto put = [&](ChatMessage m) {
    auto it = m.id.empty() ? index.end() : index.find(m.id);
    if (it != index.end()) {
      log.messages[it->second] = std::move(m);
    } else {
      if (!m.id.empty()) index[m.id] = log.messages.size();
      log.messages.push_back(std::move(m));
    }
  };
  JsonlReader reader;
  reader.ForEachObject(path, [&](od::object& obj, bool& stop) -> error_code {
    std::string start;
    bool is_header = false, has_set = false;
    std::vector<ChatMessage> replaced;
    ChatMessage msg;
    bool is_message = false;
    auto e = ForEachMember(obj, [&](std::string_view k, od::value v) -> error_code {
      if (k == "startTime") {
        is_header = true;
        return ReadString(v, start);
      }
      if (k == "sessionId") {
        is_header = true;
        return simdjson::SUCCESS;
      }
      if (k == "$set") {
        return ForEachMember(v, [&](std::string_view sk, od::value sv) -> error_code {
          if (sk != "messages") return simdjson::SUCCESS;
          has_set = true;
          od::array arr;
          if (auto e = sv.get_array().get(arr)) return e;
          for (auto item : arr) {
            od::value mv;
            if (auto e = item.get(mv)) return e;
            ChatMessage m;
            auto e = ForEachMember(mv, [&](std::string_view mk, od::value v2) { return ChatMessageMember(mk, v2, m); });
            if (e) return e;
            replaced.push_back(std::move(m));
          }
          return simdjson::SUCCESS;
        });
      }
      if (k == "id") is_message = true;
      return ChatMessageMember(k, v, msg);
    });
    if (e) return e;
    if (is_header && !is_message) {
      if (!log.started) log.started = ParseRFC3339Ms(start).value_or(0);
      if (until == Until::Header) stop = true;
    } else if (has_set) {
      log.messages.clear();
      index.clear();
      for (auto& m : replaced) put(std::move(m));
    } else if (is_message) {
      put(std::move(msg));
    }
    if (until == Until::FirstUserText && !FirstUserText(log.messages).empty()) stop = true;
    return simdjson::SUCCESS;
  });
  return log;
}

std::string NewestChatLog(const std::string& dir) {
  return Newest(ListMatching(fs::JoinPath(dir, "chats"), "session-", ".jsonl"));
}

// The first text the user wrote in a project folder: the log's first
// message, else that of the folder's oldest conversation log.
std::string ProjectFirstUserText(const std::string& path, const std::vector<LogEntry>& log) {
  for (const auto& l : log)
    if (!IsBlank(metasession::SkipSessionContext(l.message))) return l.message;
  auto chats = ListMatching(fs::JoinPath(path, "chats"), "session-", ".jsonl");
  if (chats.empty()) return "";
  return FirstUserText(ReadChatLog(chats.front(), Until::FirstUserText).messages);
}

// The session of one project folder; none when our own run made it.
std::optional<ExternalSession> ScanProject(const std::string& path, const std::string& name,
                                           const struct stat& st) {
  ExternalSession s;
  s.Adapter = "gemini";
  s.ExternalRef = name;
  s.Path = path;
  if (auto root = fs::ReadFile(fs::JoinPath(path, ".project_root"))) s.Dir = std::string(TrimSpace(*root));
  auto log = ReadLog(fs::JoinPath(path, "logs.json"));
  if (metasession::IsKelvraMeta(ProjectFirstUserText(path, log))) return std::nullopt;
  if (!log.empty()) {
    s.StartedAt = ParseRFC3339Ms(log.front().timestamp).value_or(0);
    s.UpdatedAt = ParseRFC3339Ms(log.back().timestamp).value_or(0);
    s.Title = std::string(CutBytes(TrimSpace(log.front().message), 80));
  } else if (auto chat = NewestChatLog(path); !chat.empty()) {
    s.StartedAt = ReadChatLog(chat, Until::Header).started;
  }
  if (!s.UpdatedAt) s.UpdatedAt = MtimeMs(st);
  if (s.Title.empty()) s.Title = s.Dir.empty() ? name : BaseName(s.Dir);
  return s;
}

// Whether a file below a project folder holds part of its session (the
// relative path inside the folder).
bool IsProjectFile(std::string_view rel) {
  if (rel == ".project_root" || rel == "logs.json") return true;
  if (StartsWith(rel, "chats/") && rel.find('/', 6) == std::string_view::npos)
    return EndsWith(rel, ".json") || (StartsWith(rel, "chats/session-") && EndsWith(rel, ".jsonl"));
  return StartsWith(rel, "checkpoints/") && rel.find('/', 12) == std::string_view::npos && EndsWith(rel, ".json");
}

// The project folders of the root, sorted by name.
Result<std::vector<std::string>> ProjectNames(const std::string& root) {
  std::vector<std::string> names;
  DIR* d = opendir(root.c_str());
  if (!d) {
    if (errno == ENOENT) return names;
    return Fail("open " + root + ": " + fs::ErrnoText(errno));
  }
  while (dirent* e = readdir(d)) {
    std::string_view n = e->d_name;
    if (n != "." && n != "..") names.emplace_back(n);
  }
  closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

// A project folder is a session: its sources are the folder itself (its
// entry changes when files come and go) and the files it reads.
Result<std::vector<SourceFile>> Adapter::ListSourceFiles() const {
  std::string root = TmpRootOrDefault();
  auto names = ProjectNames(root);
  if (!names) return Fail(names.error());
  std::vector<SourceFile> out;
  for (const auto& n : *names) {
    std::string path = fs::JoinPath(root, n);
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    out.push_back(SourceFileOf(path, st));
    auto walked = WalkFiles(path, [&](const std::string& file, const struct stat& fst) {
      if (IsProjectFile(std::string_view(file).substr(path.size() + 1))) out.push_back(SourceFileOf(file, fst));
    });
    if (!walked) return Fail(walked.error());
  }
  return out;
}

Result<std::vector<ExternalSession>> Adapter::DiscoverInFiles(const std::vector<std::string>& paths) const {
  std::string root = TmpRootOrDefault();
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  std::vector<std::string> names;  // the project folders the paths belong to, once each
  for (std::string_view p : paths) {
    if (!StartsWith(p, root) || p.size() <= root.size() + 1 || p[root.size()] != '/') continue;
    std::string_view rel = p.substr(root.size() + 1);
    AddUnique(names, rel.substr(0, rel.find('/')));
  }
  std::sort(names.begin(), names.end());
  std::vector<ExternalSession> out;
  for (const auto& n : names) {
    std::string path = fs::JoinPath(root, n);
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    if (auto s = ScanProject(path, n, st)) out.push_back(std::move(*s));
  }
  return out;
}

Result<std::vector<ExternalSession>> Adapter::DiscoverSessions(int64_t since_ms) const {
  auto files = ListSourceFiles();
  if (!files) return Fail(files.error());
  return DiscoverInFiles(PathsSince(*files, since_ms));
}

Partial<std::vector<TranscriptEvent>> Adapter::ReadTranscript(const SessionRef& ref) const {
  if (ref.Path.empty()) return {{}, Fail(ErrNotSupported())};
  std::vector<std::string> candidates = ListMatching(fs::JoinPath(ref.Path, "chats"), "", ".json");
  auto checkpoints = ListMatching(fs::JoinPath(ref.Path, "checkpoints"), "", ".json");
  candidates.insert(candidates.end(), checkpoints.begin(), checkpoints.end());
  if (auto history = Newest(candidates); !history.empty()) {
    auto events = ReadHistory(history);
    if (!events.empty()) return {std::move(events), Ok()};
  }
  if (auto chat = NewestChatLog(ref.Path); !chat.empty()) {
    std::vector<TranscriptEvent> events;
    for (auto& m : ReadChatLog(chat, Until::End).messages) {
      if (IsBlank(m.text)) continue;
      events.push_back(TranscriptEvent{m.type == "gemini" ? "assistant" : m.type, "text", std::move(m.text),
                                       m.tokens_in, m.tokens_out, ParseRFC3339Ms(m.timestamp).value_or(0)});
    }
    if (!events.empty()) return {std::move(events), Ok()};
  }
  std::vector<TranscriptEvent> events;
  for (auto& l : ReadLog(fs::JoinPath(ref.Path, "logs.json")))
    events.push_back(TranscriptEvent{"user", "text", l.message, 0, 0, ParseRFC3339Ms(l.timestamp).value_or(0)});
  return {std::move(events), Ok()};
}

}  // namespace kelvra::adapter::gemini
