// The contract every agent CLI adapter implements, and the records that cross it.
#pragma once

#include <cstdint>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace kelvra::adapter {

// What a launch needs.
struct SpawnOpts {
  std::string SessionID;     // our session id; only programs that accept one use it
  std::string WorkingDir;    // "" = the server's working directory
  std::string Primer;        // first prompt, passed unchanged unless blank
  std::string SystemAppend;  // appended to the system prompt (Claude Code)
  std::string MCPURL;        // "" = no MCP server
  std::string ConfigDir;     // where per-session files may go; "" = adapter's default
  std::string Model;         // "" = the program's default
};

// The launch command an adapter returns.
struct CmdSpec {
  std::string Path;               // bare program name, looked up on the search path
  std::vector<std::string> Args;  // each passed as one argument
  std::vector<std::string> Env;   // KEY=value entries added to the server's environment
  std::string Dir;
  std::function<Status()> Cleanup;  // run once after the process ended or failed to start
};

struct HeadlessOpts {
  std::string WorkingDir;  // "" = the server's working directory
  std::string MCPURL;      // "" = none
  std::string Model;       // "" = the program's default
  // The session id the run must store its session under, recorded before the
  // run starts so the import never takes our own run for the user's work.
  // Programs that accept one use it (Capabilities().OwnSessionID); "" = none.
  std::string SessionID{};
  // Called with the id of the session the program stored for this run, when
  // it reports one; may be empty.
  std::function<void(const std::string&)> OnSessionID{};
};

struct SessionRef {
  std::string Adapter;
  std::string ExternalRef;
  std::string Path;
};

// A session a program stored on its own. Times are milliseconds, 0 if absent.
struct ExternalSession {
  std::string Adapter;
  std::string ExternalRef;
  // The program's own title for the session ("" when it keeps none; never
  // an id). The import prefers the user's first words.
  std::string Title;
  std::string Dir;
  std::string Path;
  int64_t StartedAt = 0;
  int64_t UpdatedAt = 0;
  // A reference an earlier version of the import stored this session under
  // ("" = none): the import moves that row to ExternalRef, keeping what the
  // user decided about it, and reads the session again.
  std::string FormerRef;
};

// Kinds of transcript events. A plain message has the kind "text".
inline constexpr std::string_view kKindToolCall = "tool_call";      // Content: the input, as JSON
inline constexpr std::string_view kKindToolResult = "tool_result";  // Content: the result as text
inline constexpr std::string_view kKindText = "text";
inline constexpr std::string_view kKindThinking = "thinking";  // the model's reasoning, where stored

// One entry of a session's transcript: a message, a tool call or a tool's
// result. Token counts are what the program recorded for a model reply (0
// where it records nothing); each reply is counted once over the events
// it produced.
struct TranscriptEvent {
  std::string Role;  // "user", "assistant", "system" or "tool"
  std::string Kind;
  std::string Content;
  std::string Tool;      // the tool's name, for a call and its result
  std::string CallID;    // pairs a result with its call; "" when the program keeps none
  bool IsError = false;  // a tool result the program marked as failed
  std::string Model;     // the model that wrote an assistant event, "" when unknown
  int64_t TokensIn = 0;
  int64_t TokensOut = 0;
  int64_t CacheRead = 0;
  int64_t CacheWrite = 0;
  int64_t CreatedAt = 0;  // milliseconds, 0 when unknown
};

// An event of one role and kind; the rest is filled in by the reader.
inline TranscriptEvent NewEvent(std::string role, std::string_view kind, std::string content, int64_t created_at = 0) {
  TranscriptEvent e;
  e.Role = std::move(role);
  e.Kind = kind;
  e.Content = std::move(content);
  e.CreatedAt = created_at;
  return e;
}

// The longest tool input or result stored whole; a longer one keeps this much
// of its head and of its tail around a note of how much was left out.
inline constexpr size_t kToolTextKeep = 16 << 10;
// `text` within 2 * kToolTextKeep plus the note, cut on character boundaries.
std::string ClipToolText(std::string text);
// A tool's input as stored: compact JSON text, clipped like a result.
std::string ToolInputText(std::string_view raw_json);

// Where a program keeps its sessions, for the file watcher.
struct WatchRoot {
  std::string Dir;
  std::vector<std::string> Suffixes;  // a change to a file ending in one of these asks for an import
  bool Recursive = true;              // its subdirectories too
};

struct Caps {
  bool Hooks = false;
  bool Headless = false;
  bool OwnSessionID = false;
  bool ContextMeasured = false;
};

struct Installed {
  bool Present = false;
  std::string Path;
  std::string Version;
};

struct DetectedAdapter {
  std::string ID;
  adapter::Installed Installed;
  adapter::Caps Caps;
};

// Tokens in use and the window size; the caller ignores it unless Ok and Limit > 0.
struct ContextUse {
  int64_t Used = 0;
  int64_t Limit = 0;
  bool Ok = false;
};

// A value together with the error that ended producing it: a failed run or
// read still hands back what it got so far.
template <typename T>
struct Partial {
  T Value{};
  Status status;
};

using Progress = std::function<void(int done, int total)>;

class Adapter {
 public:
  virtual ~Adapter() = default;
  virtual Result<CmdSpec> BuildInteractive(const SpawnOpts& opts) const = 0;
  virtual Caps Capabilities() const = 0;
  // What the session's context holds; most programs store nothing to tell it from.
  virtual ContextUse ContextUsage(const SessionRef&) const { return {}; }
  virtual Result<Installed> Detect() const = 0;
  // Sessions whose data changed at or after `since_ms` (0 = all).
  virtual Result<std::vector<ExternalSession>> DiscoverSessions(int64_t since_ms) const = 0;
  virtual std::string ID() const = 0;
  virtual Partial<std::vector<TranscriptEvent>> ReadTranscript(const SessionRef& ref) const = 0;
  // The program's final answer; on failure Value holds its captured output.
  virtual Partial<std::string> RunHeadless(std::stop_token stop, const std::string& prompt,
                                           const HeadlessOpts& opts) const = 0;
  // The folders whose changes may hold new or grown sessions; none = only
  // the periodic import pass finds them.
  virtual std::vector<WatchRoot> WatchRoots() const { return {}; }
};

// Optional: the models a program offers, in its order, without repeats.
class ModelLister {
 public:
  virtual ~ModelLister() = default;
  virtual Result<std::vector<std::string>> ListModels(std::stop_token stop) const = 0;
};

// Optional: discovery that reports progress (done, total).
class ProgressDiscoverer {
 public:
  virtual ~ProgressDiscoverer() = default;
  virtual Result<std::vector<ExternalSession>> DiscoverSessionsProgress(int64_t since_ms,
                                                                        const Progress& progress) const = 0;
};

// A file in which a program keeps sessions, as last seen.
struct SourceFile {
  std::string Path;
  int64_t Size = 0;
  int64_t MtimeNs = 0;
};

// Optional: discovery in two steps, so that an import pass opens only the
// files that changed since the last one.
class FileSource {
 public:
  virtual ~FileSource() = default;
  // Every file that holds sessions, from its directory entry only (no read).
  virtual Result<std::vector<SourceFile>> ListSourceFiles() const = 0;
  // The sessions kept in these files (paths from ListSourceFiles). A program
  // that keeps all sessions in one database reports all of them.
  virtual Result<std::vector<ExternalSession>> DiscoverInFiles(const std::vector<std::string>& paths) const = 0;
};

// Optional: the transcript handed over event by event, so that a long
// session is never held whole. `on_event` returns false to stop early.
class TranscriptStreamer {
 public:
  virtual ~TranscriptStreamer() = default;
  virtual Status StreamTranscript(const SessionRef& ref,
                                  const std::function<bool(TranscriptEvent&&)>& on_event) const = 0;
};

// The whole transcript gathered from a streamer (ReadTranscript of the
// adapters that stream).
inline Partial<std::vector<TranscriptEvent>> CollectTranscript(const TranscriptStreamer& s, const SessionRef& ref) {
  Partial<std::vector<TranscriptEvent>> out;
  out.status = s.StreamTranscript(ref, [&](TranscriptEvent&& ev) {
    out.Value.push_back(std::move(ev));
    return true;
  });
  return out;
}

// Hands every event of the session to `fn` (which answers false to stop),
// streamed when the adapter can, so one event at a time is held. A read that
// fails part-way keeps what came before it.
inline Status ForEachEvent(const Adapter& a, const SessionRef& ref, const std::function<bool(TranscriptEvent&&)>& fn) {
  if (auto* streamer = dynamic_cast<const TranscriptStreamer*>(&a)) return streamer->StreamTranscript(ref, fn);
  auto read = a.ReadTranscript(ref);
  for (auto& e : read.Value)
    if (!fn(std::move(e))) break;
  return read.status;
}

inline constexpr std::string_view kNotSupportedText = "adapter: não suportado";
// The error of an operation an adapter cannot perform.
Error ErrNotSupported();

}  // namespace kelvra::adapter
