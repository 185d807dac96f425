// Claude Code's stored sessions: discovery, transcripts and context use.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <optional>
#include <unordered_map>

#include "adapter/claudecode/claudecode.h"
#include "adapter/claudecode/content.h"
#include "adapter/discover.h"
#include "adapter/fields.h"
#include "adapter/files.h"
#include "core/fs.h"
#include "core/rfc3339.h"
#include "core/text.h"
#include "metasession/meta.h"

namespace kelvra::adapter::claudecode {

using simdjson::error_code;

namespace {

// Reads the content of a message object given as raw JSON inside the line.
error_code MessageText(od::parser& parser, std::string_view raw, Extracted& out) {
  // simdjson may read past the end of its input, so the view claims kPadding bytes beyond `raw`.
  // That holds only while `raw` is a slice of a line in the reader's padded buffer; a separate
  // string would need its own padding.
  simdjson::padded_string_view view(raw.data(), raw.size(), raw.size() + LineReader::kPadding);
  od::document doc;
  if (auto e = parser.iterate(view).get(doc)) return e;
  od::object msg;
  if (auto e = doc.get_object().get(msg)) return e;
  return ForEachMember(msg, [&](std::string_view key, od::value v) -> error_code {
    return key == "content" ? ExtractContent(v, out) : simdjson::SUCCESS;
  });
}

// The model name the program gives the messages it writes itself (an API
// error, an interruption): they carry no usage.
constexpr std::string_view kSyntheticModel = "<synthetic>";

// A message's token counts as the program records them.
struct Usage {
  // Counts start at zero, so one that the record leaves out adds nothing.
  int64_t in = 0, out = 0, cache_read = 0, cache_write = 0;
};

error_code ReadUsage(od::value v, Usage& u) {
  return ForEachMember(v, [&](std::string_view k, od::value uv) -> error_code {
    if (k == "input_tokens") return ReadInt(uv, u.in);
    if (k == "output_tokens") return ReadInt(uv, u.out);
    if (k == "cache_read_input_tokens") return ReadInt(uv, u.cache_read);
    if (k == "cache_creation_input_tokens") return ReadInt(uv, u.cache_write);
    return simdjson::SUCCESS;
  });
}

// What `now` adds to what was counted already, never less than nothing.
Usage Increase(const Usage& counted, const Usage& now) {
  // For a count of 10 already taken, 25 now gives 15, and 8 now gives 0.
  auto up = [](int64_t a, int64_t b) { return b > a ? b - a : 0; };
  return Usage{up(counted.in, now.in), up(counted.out, now.out), up(counted.cache_read, now.cache_read),
               up(counted.cache_write, now.cache_write)};
}

// Field by field, the highest count seen. Keeping the peak stops a dip from being counted again:
// 25, 8, 25 adds 25, 0, 0.
Usage Max(const Usage& a, const Usage& b) {
  return Usage{std::max(a.in, b.in), std::max(a.out, b.out), std::max(a.cache_read, b.cache_read),
               std::max(a.cache_write, b.cache_write)};
}

// What the lines of one session file have given so far. A line that fails to parse changes nothing
// here, since every member is read before any field is set.
struct Scan {
  std::string id, dir, first_user;
  // The program's titles, the last of each kind: one the user gave
  // (/rename), one the program made up, an older version's summary.
  std::string custom_title, ai_title, summary;
  // Milliseconds; 0 means that no line has given a valid time yet.
  int64_t started = 0, updated = 0;
};

// Reads one file into a session, or nullopt when it cannot be opened or its first user text marks
// it as Kelvra's own. `msg_parser` must not be the parser behind `reader`: a simdjson parser
// serves one document at a time, and the line's views are still in use while its message is
// parsed.
std::optional<ExternalSession> ScanFile(JsonlReader& reader, od::parser& msg_parser, const std::string& path) {
  Scan s;
  // One per member: a member's view may live in its scratch until the line ends.
  std::string scratch[7];
  bool opened = false;
  reader.ForEachObject(
      path,
      [&](od::object& obj, bool&) -> error_code {
        std::string_view type, sid, cwd, ts, title, custom_title, summary, msg_raw;
        auto e = ForEachMember(obj, [&](std::string_view key, od::value v) -> error_code {
          if (key == "type") return ReadStringView(v, type, scratch[0]);
          // The first id and folder found stay, so later lines skip the read.
          if (key == "sessionId") return s.id.empty() ? ReadStringView(v, sid, scratch[1]) : simdjson::SUCCESS;
          if (key == "cwd") return s.dir.empty() ? ReadStringView(v, cwd, scratch[2]) : simdjson::SUCCESS;
          if (key == "timestamp") return ReadStringView(v, ts, scratch[3]);
          if (key == "title") return ReadStringView(v, title, scratch[4]);
          if (key == "customTitle") return ReadStringView(v, custom_title, scratch[5]);
          if (key == "summary") return ReadStringView(v, summary, scratch[6]);
          // `type` may come after `message`, so whether this is a user line is not known yet. Only
          // the raw JSON is kept here, and it is parsed once the whole line has been walked. After
          // the first user text is found, messages are no longer looked at.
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
        // A user line that carries only tool results has blank text, so the search goes on to the
        // next user line. A message that fails to parse is passed over too, but the line's id,
        // folder and time still count.
        if (s.first_user.empty() && type_s == "user" && !msg_raw.empty()) {
          if (MessageText(msg_parser, msg_raw, first) == simdjson::SUCCESS && !IsBlank(first.Text)) take_first = true;
        }
        if (s.id.empty() && !sid.empty()) s.id = sid;
        if (s.dir.empty() && !cwd.empty()) s.dir = cwd;
        // A later title replaces an earlier one of its kind, but a blank one never erases it.
        if (type_s == "ai-title" && !IsBlank(title)) s.ai_title = title;
        if (type_s == "custom-title" && !IsBlank(custom_title)) s.custom_title = custom_title;
        if (type_s == "summary" && !IsBlank(summary)) s.summary = summary;
        if (take_first) s.first_user = std::move(first.Text);
        // Start and update are the first and last valid times in file order, not the smallest and
        // largest. Lines without a valid time leave both alone.
        if (auto t = ParseRFC3339Ms(ts)) {
          if (!s.started) s.started = *t;
          s.updated = *t;
        }
        return simdjson::SUCCESS;
      },
      &opened);
  if (!opened || metasession::IsKelvraMeta(s.first_user)) return std::nullopt;
  ExternalSession out;
  out.Adapter = "claude-code";
  // The file's name stands in for a missing id; ContextUsage relies on the same naming when it
  // looks for `<ExternalRef>.jsonl`.
  out.ExternalRef = s.id.empty() ? BaseNameWithoutJsonl(path) : s.id;
  out.Title = !s.custom_title.empty() ? s.custom_title : !s.ai_title.empty() ? s.ai_title : s.summary;
  out.Dir = s.dir;
  out.Path = path;
  out.StartedAt = s.started;
  out.UpdatedAt = s.updated;
  return out;
}

}  // namespace

std::vector<WatchRoot> Adapter::WatchRoots() const { return {WatchRoot{ProjectsRootOrDefault(), {".jsonl"}, true}}; }

Result<std::vector<SourceFile>> Adapter::ListSourceFiles() const {
  return ListFilesUnder(ProjectsRootOrDefault(), [](const std::string& path) {
    // Files below a `subagents` folder, at any depth, are not listed as sessions of their own.
    return EndsWith(path, ".jsonl") && path.find("/subagents/") == std::string::npos;
  });
}

Result<std::vector<ExternalSession>> Adapter::DiscoverInFiles(const std::vector<std::string>& paths) const {
  return ScanFiles(paths, nullptr);
}

Result<std::vector<ExternalSession>> Adapter::ScanFiles(const std::vector<std::string>& files,
                                                        const Progress& progress) const {
  const int total = static_cast<int>(files.size());
  if (progress) progress(0, total);
  // One reader and one message parser serve all the files, so their buffers are reused instead of
  // being allocated for each file.
  JsonlReader reader;
  od::parser msg_parser;
  std::vector<ExternalSession> out;
  for (int i = 0; i < total; ++i) {
    if (auto s = ScanFile(reader, msg_parser, files[i])) out.push_back(std::move(*s));
    // For 120 files the reports are 0, 50, 100 and 120. Files that give no session count too, so
    // the final report always reaches the total.
    if (progress && (i + 1) % 50 == 0) progress(i + 1, total);
  }
  if (progress) progress(total, total);
  return out;
}

Result<std::vector<ExternalSession>> Adapter::DiscoverSessionsProgress(int64_t since_ms,
                                                                       const Progress& progress) const {
  auto paths = ChangedSince(*this, since_ms);
  if (!paths) return Fail(paths.error());
  return ScanFiles(*paths, progress);
}

// Turns each message line into events and hands them over in file order. Both maps live for the
// whole file, because a message's usage and a call's result can arrive on later lines.
Status Adapter::StreamTranscript(const SessionRef& ref, const std::function<bool(TranscriptEvent&&)>& on_event) const {
  JsonlReader reader;
  // The program writes one model message over several lines, one per content
  // block, each repeating the message's usage so far: per message id, what
  // was already counted, so that a later line adds only its increase.
  std::unordered_map<std::string, Usage> counted;
  // Tool names by call id, for the results (which name only the call).
  std::unordered_map<std::string, std::string> tools;
  std::string scratch[2];  // one per member read as a view
  return reader.ForEachObject(ref.Path, [&](od::object& obj, bool& stop) -> error_code {
    std::string_view type, ts;
    std::string role, msg_id, model;
    Extracted content;
    Usage usage;
    bool has_msg = false, has_usage = false;
    auto wanted = [](std::string_view t) { return t == "user" || t == "assistant" || t == "system"; };
    auto e = ForEachMember(obj, [&](std::string_view key, od::value v) -> error_code {
      if (key == "type") return ReadStringView(v, type, scratch[0]);
      if (key == "timestamp") return ReadStringView(v, ts, scratch[1]);
      // A message that comes before its `type` is read anyway, and the check after the walk
      // decides. When the type is already known and unwanted, the content is skipped unparsed.
      if (key != "message" || (!type.empty() && !wanted(type))) return simdjson::SUCCESS;
      od::json_type t;
      if (auto e = v.type().get(t)) return e;
      if (t == od::json_type::null) return simdjson::SUCCESS;
      has_msg = true;
      return ForEachMember(v, [&](std::string_view mk, od::value mv) -> error_code {
        if (mk == "role") return ReadString(mv, role);
        if (mk == "id") return ReadString(mv, msg_id);
        if (mk == "model") return ReadString(mv, model);
        if (mk == "content") return ExtractContent(mv, content);
        if (mk == "usage") {
          od::json_type ut;
          if (auto e = mv.type().get(ut)) return e;
          if (ut == od::json_type::null) return simdjson::SUCCESS;
          has_usage = true;
          return ReadUsage(mv, usage);
        }
        return simdjson::SUCCESS;
      });
    });
    // A line that is simply not a message returns `e` as SUCCESS, so it is skipped without being
    // an error.
    if (e || !has_msg || !wanted(type)) return e;

    const int64_t at = ParseRFC3339Ms(ts).value_or(0);
    const bool synthetic = model == kSyntheticModel;  // the program's own note, no model's reply
    if (synthetic) model.clear();
    std::vector<TranscriptEvent> events;
    std::string line_role = role.empty() ? std::string(type) : std::move(role);
    // The reference returned points into `events` and is good only until the next add, which may
    // move the vector's storage.
    auto add = [&](std::string ev_role, std::string_view kind, std::string text) -> TranscriptEvent& {
      TranscriptEvent ev;
      ev.Role = std::move(ev_role);
      ev.Kind = std::string(kind);
      ev.Content = std::move(text);
      if (ev.Role == "assistant") ev.Model = model;
      ev.CreatedAt = at;
      return events.emplace_back(std::move(ev));
    };
    // The order is fixed as thinking, text, calls, results, however the blocks were interleaved in
    // the line.
    if (!IsBlank(content.Thinking)) add(line_role, kKindThinking, std::move(content.Thinking));
    if (!IsBlank(content.Text)) add(line_role, kKindText, std::move(content.Text));
    for (auto& c : content.Calls) {
      // The name must be stored before the moves below empty `c.Name` and `c.ID`.
      tools[c.ID] = c.Name;
      auto& ev = add("assistant", kKindToolCall, std::move(c.Input));
      ev.Tool = std::move(c.Name);
      ev.CallID = std::move(c.ID);
    }
    for (auto& r : content.Results) {
      auto& ev = add("tool", kKindToolResult, std::move(r.Text));
      // The lookup has to come before `CallID` is moved out. A result whose call was not seen
      // keeps an empty tool name.
      if (auto it = tools.find(r.CallID); it != tools.end()) ev.Tool = it->second;
      ev.CallID = std::move(r.CallID);
      ev.IsError = r.IsError;
    }
    if (events.empty()) return simdjson::SUCCESS;  // its usage, if any, goes with the message's next line

    if (has_usage && !synthetic) {
      Usage add_now = usage;
      // Without an id, repeats cannot be recognized, so the line's full usage counts. With one,
      // the first line starts from a zero entry: output counts of 5 and then 12 add 5 and 7, which
      // sum to the message's 12.
      if (!msg_id.empty()) {
        Usage& seen = counted[msg_id];
        add_now = Increase(seen, usage);
        seen = Max(seen, usage);
      }
      // Only the line's first event carries the tokens, so a sum over all events counts them once.
      TranscriptEvent& first = events.front();
      first.TokensIn = add_now.in;
      first.TokensOut = add_now.out;
      first.CacheRead = add_now.cache_read;
      first.CacheWrite = add_now.cache_write;
    }
    for (auto& ev : events) {
      // A false return ends the whole read, and the line's remaining events are not delivered.
      if (!on_event(std::move(ev))) {
        stop = true;
        break;
      }
    }
    return simdjson::SUCCESS;
  });
}

// Context size from the session's file: the ref's path if it has one, else the file named after
// its id in one of the project folders. An empty result means that no file or no usage was found.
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
    // readdir gives no fixed order; sorting makes the choice repeatable when two folders hold the
    // same id.
    std::sort(dirs.begin(), dirs.end());
    for (const auto& d : dirs) {
      if (!fs::IsPlainDir(fs::JoinPath(root, d))) continue;  // a linked folder leads out of the store
      std::string candidate = fs::JoinPath(fs::JoinPath(root, d), ref.ExternalRef + ".jsonl");
      struct stat st;
      // lstat does not follow links, so a linked file is passed over like a linked folder.
      if (::lstat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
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
      // Replaced, not summed: each request's input already includes the conversation before it, so
      // the last usage read is the current size. Input 3, cache write 500, cache read 20000 and
      // output 400 give 20903.
      used = u[0] + u[1] + u[2] + u[3];
    }
    return simdjson::SUCCESS;
  });
  (void)opened;
  if (!found) return {};
  return ContextUse{used, 200000, true};
}

}  // namespace kelvra::adapter::claudecode
