// File helpers the adapters share.
#pragma once

#include <sys/stat.h>

#include <string>
#include <string_view>
#include <vector>

#include "adapter/adapter.h"

namespace kelvra::adapter {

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
