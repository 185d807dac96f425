// Sessions (launched or imported conversations with an agent CLI) and their
// transcript events.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "store/projects.h"

namespace kelvra::store {

class Store;

struct Session {
  std::string ID;
  std::string ProjectID;  // "" when the session has no project
  std::string Adapter;
  std::optional<std::string> ExternalRef;
  std::string Mode;  // "wrapper" or "observed"
  std::string Title;
  std::string Status;  // "active", "ended", "archived", "observed"
  std::optional<std::string> Continues;
  std::optional<std::string> MCPToken;  // never part of any JSON answer
  int64_t StartedAt = 0;
  std::optional<int64_t> EndedAt;
  std::optional<int64_t> AnalyzedAt;
  int64_t ContextUsed = 0;
  int64_t ContextLimit = 0;
  std::string Summary;
  bool TranscriptPruned = false;
  std::string WorkspaceDir;
  std::string SourceDir;
  std::string LaunchError;              // why its launch failed; "" when it started
  std::optional<int64_t> ExitCode;      // exit status of its program, when it exited
  std::optional<int64_t> ExitSignal;    // signal that ended its program, when one did
  std::string EndNote;                  // why it ended when not by its program ("servidor reiniciado")
  std::optional<int64_t> CLIStartedAt;  // the CLI's own start and last-update times (imported sessions)
  std::optional<int64_t> CLIUpdatedAt;
};

// A page of the whole history, launched and imported, newest first by the
// CLI's own last update (the start here when there is none).
struct HistoryFilter {
  std::string Adapter, ProjectID, Mode;
  std::string TitleQuery;  // text anywhere in the title
  int64_t Limit = 50, Offset = 0;
};
struct HistoryEntry {
  Session session;
  int64_t EventCount = 0;
};
struct HistoryPage {
  int64_t Total = 0;
  std::vector<HistoryEntry> Sessions;
};

// A program that exits with a status other than 0 this soon after its start
// failed to start rather than ended.
inline constexpr int64_t kFailedStartWindowMs = 10000;

// The launch failed, or the program exited by itself with a status other
// than 0 within kFailedStartWindowMs of the start.
bool SessionFailed(const Session& s);

// One entry of a transcript: a message, a tool call (kind "tool_call", the
// input as JSON) or a tool's result (kind "tool_result"), with the tokens
// and model the CLI recorded for it.
struct TranscriptEvent {
  std::string SessionID;
  int64_t Seq = 0;
  std::string Role;
  std::string Kind;
  std::string Content;
  int64_t TokensIn = 0;
  int64_t TokensOut = 0;
  int64_t CreatedAt = 0;
  std::string Tool;
  std::string CallID;
  bool IsError = false;
  std::string Model;
  int64_t CacheRead = 0;
  int64_t CacheWrite = 0;
};

// Fills an empty ID with a new UUID and an empty Status with "active"; the
// start time is always now.
Result<Session> CreateSession(Store& s, Session rec);
Result<Session> GetSession(const Store& s, std::string_view id);
Result<Session> SessionByMCPToken(const Store& s, std::string_view token);
// All sessions, or those of one project; newest start first.
Result<std::vector<Session>> ListSessions(const Store& s, std::string_view project_id);
Result<std::vector<Session>> ListActiveWrapperSessions(const Store& s);
Result<HistoryPage> ListHistory(const Store& s, const HistoryFilter& f);
// The imported copy of a launched session (the CLI named its file after our
// id); "" when there is none yet.
Result<std::string> ObservedCopyOf(const Store& s, std::string_view launched_id);
// Ended or observed sessions not yet analysed, oldest first.
Result<std::vector<Session>> PendingSweepSessions(const Store& s);
Result<int64_t> CountPendingSweepSessions(const Store& s);
// No rows when the id matches no session.
Status EndSession(Store& s, std::string_view id);
// Ends a session whose program could not be started, keeping the reason.
Status FailSessionLaunch(Store& s, std::string_view id, std::string_view error);
// Ends a session whose program exited, with its exit status or signal and
// a note when something other than the program ended it.
Status RecordSessionExit(Store& s, std::string_view id, std::optional<int64_t> exit_code,
                         std::optional<int64_t> exit_signal, std::string_view note = "");
// Ends every launched session still marked running (at start no program of
// an earlier run is alive), with the note; returns how many.
Result<int64_t> EndInterruptedSessions(Store& s, std::string_view note);
// No rows when the id matches no session.
Status SetSessionTitle(Store& s, std::string_view id, std::string_view title);
// Sets the title only while it is empty; true when it was set.
Result<bool> SetSessionTitleIfEmpty(Store& s, std::string_view id, std::string_view title);
// Deletes the session with its transcript events and kept terminal output;
// sessions that continued it lose the link. No rows when the id matches nothing.
Status DeleteSession(Store& s, std::string_view id);
Status ArchiveSession(Store& s, std::string_view id);
Status ClassifySession(Store& s, std::string_view id, std::string_view project_id);
Result<Project> PromoteSessionToProject(Store& s, std::string_view id, std::string_view name,
                                        std::string_view description);
Status SetSessionMCPToken(Store& s, std::string_view id, std::string_view token);
Status SetSessionWorkspaceDir(Store& s, std::string_view id, std::string_view dir);
Status SetSessionSummary(Store& s, std::string_view id, std::string_view summary);
Status UpdateSessionContext(Store& s, std::string_view id, int64_t used, int64_t limit);
Status MarkSessionAnalyzed(Store& s, std::string_view id);
// "" without error when no session has the reference.
Result<std::string> SessionIDByExternalRef(const Store& s, std::string_view external_ref);
// Whether any session holds the reference, and whether any such session was analysed.
struct ExternalRefState {
  bool Known = false;
  bool Analyzed = false;
};
Result<ExternalRefState> ExternalRefStatus(const Store& s, std::string_view external_ref);

// Appends with the next sequence number of the session (1 for the first).
Status AppendTranscriptEvent(Store& s, std::string_view session_id, std::string_view role, std::string_view kind,
                             std::string_view content, int64_t tokens_in, int64_t tokens_out);
Result<std::vector<TranscriptEvent>> ListTranscriptEvents(const Store& s, std::string_view session_id);
// Events in seq order from the offset-th (0-based), at most `limit`.
Result<std::vector<TranscriptEvent>> ListTranscriptPage(const Store& s, std::string_view session_id, int64_t offset,
                                                        int64_t limit);
Result<int64_t> CountTranscriptEvents(const Store& s, std::string_view session_id);
// How many events come before the one numbered `seq`.
Result<int64_t> TranscriptOffsetOf(const Store& s, std::string_view session_id, int64_t seq);
// Sessions whose transcript is kept and whose end (or start) is before the
// cut-off, except those still pending in an open retrospective run.
Result<std::vector<std::string>> ExpiredSessionIDs(const Store& s, int64_t cutoff_ms);
// Deletes the session's transcript events and marks it pruned, atomically.
Status PruneSessionTranscript(Store& s, std::string_view session_id);
// Hands one event of a transcript being stored again to the store (its
// SessionID and Seq are ignored; CreatedAt 0 = now).
using TranscriptAdd = std::function<Status(const TranscriptEvent& e)>;
// Stores again, read anew from its source, the transcript of a session whose
// events retention pruned: `produce` hands the events to `add` in order and
// returns how many events the source holds (later imports continue after
// them); the pruned mark is cleared. One transaction: a failed read stores
// nothing and the session stays pruned.
Status RestorePrunedTranscript(Store& s, std::string_view session_id,
                               const std::function<Result<int64_t>(const TranscriptAdd& add)>& produce);

}  // namespace kelvra::store
