// File-system helpers shared by every module.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/unique_fd.h"

namespace kelvra::fs {

// Lexical clean of a slash-separated path: "." and ".." resolved, duplicate
// slashes removed; "" becomes ".".
std::string CleanPath(std::string_view path);
std::string JoinPath(std::string_view a, std::string_view b);
std::string ParentDir(std::string_view path);
// Cleaned, made absolute against the working directory, then symbolic links
// followed when the path exists.
// The real path (links and dots resolved) of `path`, or nullopt when it
// cannot be resolved (missing, too long, a loop): never the unresolved text.
std::optional<std::string> RealPath(std::string_view path);
std::string ResolvePath(std::string_view path);
// True when `path` is `root` or lies below it (both already resolved).
bool IsWithin(std::string_view path, std::string_view root);

// The user's home directory ($HOME, else the password database); "" if unknown.
std::string UserHomeDir();

// mkdir -p with the given mode for every directory it creates.
Status MakeDirAll(const std::string& path, mode_t mode);
// The whole content of a regular file (anything else is an error).
Result<std::string> ReadFile(const std::string& path);

// A regular file opened for reading, with its status taken after the open.
struct RegularFile {
  UniqueFd fd;
  struct stat st;
};
// Opens a file of a store we do not own (an agent CLI's): never through a
// symbolic link in its last element, regular files only, and without
// blocking on a FIFO. The errors say which rule refused the file.
Result<RegularFile> OpenRegular(const std::string& path);
// The whole content of such a file, refused unread when it holds more than
// `max_bytes`. The string keeps spare capacity for a parser's padding.
Result<std::string> ReadRegularFile(const std::string& path, size_t max_bytes);
// Whether `path` itself is a directory, not a symbolic link to one: a store's
// folders are entered only then, so reading never leaves the store.
bool IsPlainDir(const std::string& path);
// A size as people read it: "300 MiB", "5 KiB", "12 bytes".
std::string SizeText(int64_t bytes);

// Writes through a temporary file in the same directory and renames it over.
Status WriteFileAtomic(const std::string& path, std::string_view data, mode_t mode = 0644);

// Removes a directory tree we own. Symbolic links inside are removed as
// links, never followed, so the folders they point to are untouched. A
// missing path is no error.
Status RemoveTree(const std::string& path);

// strerror text of an errno value, in the system's wording.
std::string ErrnoText(int err);

}  // namespace kelvra::fs
