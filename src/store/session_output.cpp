/*
 * Keeps one log file per session under the data directory. Saving, loading and removing all take
 * their path from SessionOutputPath, and an empty path means there is nowhere to keep output:
 * saving then succeeds without writing, loading finds nothing and removing does nothing.
 */
#include "store/session_output.h"

#include <unistd.h>

#include "core/fs.h"
#include "core/text.h"
#include "store/store.h"

namespace kelvra::store {
namespace {

// Record ids are UUIDs; anything else could name a path outside the folder.
bool PlainId(std::string_view id) {
  // The textual form of a UUID has 36 characters, so it fits well within the limit.
  if (id.empty() || id.size() > 64) return false;
  for (char c : id)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-')) return false;
  return true;
}

std::string OutputDir(const Store& s) {
  std::string data = s.DataDir();
  return data.empty() ? "" : fs::JoinPath(data, "session-output");
}

}  // namespace

std::string SessionOutputPath(const Store& s, std::string_view id) {
  std::string dir = OutputDir(s);
  if (dir.empty() || !PlainId(id)) return "";
  return fs::JoinPath(dir, std::string(id) + ".log");
}

Status SaveSessionOutput(Store& s, std::string_view id, std::string_view output) {
  std::string path = SessionOutputPath(s, id);
  if (path.empty()) return Ok();
  output = TailBytes(output, kSessionOutputBytes);
  // The folder is made on the first save, so no setup step is needed.
  if (auto st = fs::MakeDirAll(OutputDir(s), 0700); !st) return st;
  return fs::WriteFileAtomic(path, output, 0600);
}

std::optional<std::string> LoadSessionOutput(const Store& s, std::string_view id) {
  std::string path = SessionOutputPath(s, id);
  if (path.empty()) return std::nullopt;
  auto data = fs::ReadFile(path);
  // A missing file and a failed read look the same to the caller.
  if (!data) return std::nullopt;
  return std::move(*data);
}

void RemoveSessionOutput(Store& s, std::string_view id) {
  std::string path = SessionOutputPath(s, id);
  if (!path.empty()) ::unlink(path.c_str());
}

}  // namespace kelvra::store
