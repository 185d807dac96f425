// What the import of the CLIs' own sessions remembers between passes: the
// state of every source file, and for each imported session how far its
// source was read; plus the one write of a session with its events.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/error.h"
#include "store/sessions.h"

namespace kelvra::store {

class Store;

struct ImportFile {
  std::string Path;
  int64_t Size = 0;
  int64_t MtimeNs = 0;
};

// The files of one adapter as the last pass saw them, by path.
Result<std::unordered_map<std::string, ImportFile>> ImportFiles(const Store& s, std::string_view adapter);
// Records files as seen and forgets those gone, in one transaction.
Status SaveImportFiles(Store& s, std::string_view adapter, const std::vector<ImportFile>& seen,
                       const std::vector<std::string>& gone);

// A session already imported, found by its reference in the CLI's store.
struct ImportedSession {
  std::string ID;
  std::string Mark;          // the source's state when last read ("" = never)
  int64_t SourceEvents = 0;  // events of the source already taken
  bool Pruned = false;
  std::optional<int64_t> CLIUpdatedAt;
  bool Reimport = false;     // its transcript is to be read again whole
  bool TitleManual = false;  // the user named it: the import keeps the title
};
// Any row with that reference (launched or imported); nullopt when none.
Result<std::optional<ImportedSession>> FindImportedSession(const Store& s, std::string_view external_ref);

// Hands events to the write, in order (SessionID and Seq are ignored;
// CreatedAt 0 = now). Add fails only on a store error.
class ImportSink {
 public:
  virtual ~ImportSink() = default;
  virtual Status Add(TranscriptEvent e) = 0;
};

// A new imported session's row.
struct NewImport {
  std::string Adapter, ExternalRef, Title, SourceDir, ProjectID;
  std::optional<int64_t> CLIStartedAt, CLIUpdatedAt;
};

struct ImportWrite {
  std::string SessionID;
  int64_t Added = 0;  // events written
};

// What a producer read: how many events the source holds in all (taken now
// or before), and the session's title ("" = keep the stored one).
struct ImportRead {
  int64_t Total = 0;
  std::string Title;
};
// Hands the new events to the sink; an error writes nothing.
using ImportProducer = std::function<Result<ImportRead>(ImportSink&)>;

// Creates the session (status "ended", as the import finishes it at once)
// with the events the producer hands over, in one transaction.
Result<ImportWrite> ImportNewSession(Store& s, const NewImport& rec, std::string_view mark,
                                     const ImportProducer& produce);
// Appends the events the producer hands over to an imported session,
// records the new mark and event count, and makes the session pending again
// when it gained events; one transaction. A session marked for a new read
// has its events replaced instead, and stays as analysed as it was.
Result<ImportWrite> ImportMoreEvents(Store& s, const ImportedSession& known, std::string_view mark,
                                     std::optional<int64_t> cli_updated_at, const ImportProducer& produce);
// Moves the row imported under `former_ref` (by an earlier reader) to
// `external_ref` and marks it for a new read; false when no such row is left.
Result<bool> MoveImportedSession(Store& s, std::string_view former_ref, std::string_view external_ref);

}  // namespace kelvra::store
