// File helpers the adapters share.
#pragma once

#include <sys/stat.h>

#include <string>
#include <string_view>
#include <vector>

#include "adapter/adapter.h"

namespace kelvra::adapter {

// The largest file of a CLI's store read whole (a JSON document such as
// gemini's logs.json): a larger one is refused unread and the import says so.
// JSONL files are streamed line by line and need no such cap.
inline constexpr size_t kMaxWholeFileBytes = size_t(256) << 20;
// Small metadata files, read whole: one folder path (gemini's .project_root),
// and a list of the user's projects (gemini's projects.json).
inline constexpr size_t kMaxPathFileBytes = size_t(4) << 10;
inline constexpr size_t kMaxProjectListBytes = size_t(4) << 20;

bool EndsWith(std::string_view s, std::string_view suffix);
bool StartsWith(std::string_view s, std::string_view prefix);
// The last path element, and the same without a trailing ".jsonl".
std::string BaseName(std::string_view path);
std::string BaseNameWithoutJsonl(std::string_view path);
// <home>/<rel>, or "" when the home directory is unknown.
std::string HomeJoin(std::string_view rel);

// The source-file record of a file from its stat information.
SourceFile SourceFileOf(const std::string& path, const struct stat& st);
// Modification time of a source file in milliseconds.
inline int64_t MtimeMsOf(const SourceFile& f) { return f.MtimeNs / 1000000; }
// The paths of the files modified at or after `since_ms` (0 = all), in order.
std::vector<std::string> PathsSince(const std::vector<SourceFile>& files, int64_t since_ms);

}  // namespace kelvra::adapter
