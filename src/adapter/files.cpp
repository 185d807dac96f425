/*
 * Path helpers work on the text alone, while file times are kept in nanoseconds and compared in
 * milliseconds.
 */
#include "adapter/files.h"

#include "core/fs.h"

namespace kelvra::adapter {

bool EndsWith(std::string_view s, std::string_view suffix) {
  // The size test must come first: with a longer suffix the subtraction would wrap and substr
  // would throw.
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

bool StartsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

std::string BaseName(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  auto slash = path.rfind('/');
  // "/a/b/" gives "b", while "/" gives "" because nothing follows its slash.
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string BaseNameWithoutJsonl(std::string_view path) {
  std::string base = BaseName(path);
  if (EndsWith(base, ".jsonl")) base.resize(base.size() - 6);
  return base;
}

std::string HomeJoin(std::string_view rel) {
  std::string home = fs::UserHomeDir();
  return home.empty() ? std::string() : fs::JoinPath(home, rel);
}

SourceFile SourceFileOf(const std::string& path, const struct stat& st) {
  return SourceFile{path, static_cast<int64_t>(st.st_size),
                    static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

std::vector<std::string> PathsSince(const std::vector<SourceFile>& files, int64_t since_ms) {
  std::vector<std::string> out;
  // MtimeMsOf drops the fraction: 1999999 ns counts as 1 ms, which passes a since_ms of 1 but not
  // 2.
  for (const auto& f : files)
    if (!since_ms || MtimeMsOf(f) >= since_ms) out.push_back(f.Path);
  return out;
}

}  // namespace kelvra::adapter
