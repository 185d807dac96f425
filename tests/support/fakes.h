// Shared by the tests that run the fake agent CLIs: paths of the fixtures and
// fakes, temporary folders, environment overrides and what a fake recorded.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "core/uuid.h"

namespace testing_adapter {

namespace sfs = std::filesystem;

inline std::string SourceDir() { return KELVRA_SOURCE_DIR; }
inline std::string Fixtures(const std::string& rel) { return SourceDir() + "/tests/fixtures/" + rel; }
inline std::string FakesDir() { return SourceDir() + "/tests/fakes"; }

struct TempDir {
  std::string path;
  TempDir() {
    path = (sfs::temp_directory_path() / ("kelvra-adapter-test-" + kelvra::NewUUID())).string();
    sfs::create_directories(path);
  }
  ~TempDir() {
    std::error_code ec;
    sfs::remove_all(path, ec);
  }
  std::string operator/(const std::string& rel) const { return path + "/" + rel; }
};

// Sets environment variables for a scope and restores them after.
class EnvGuard {
 public:
  void Set(const std::string& key, const std::string& value) {
    Save(key);
    ::setenv(key.c_str(), value.c_str(), 1);
  }
  void Unset(const std::string& key) {
    Save(key);
    ::unsetenv(key.c_str());
  }
  ~EnvGuard() {
    for (auto& [k, v] : saved_) {
      if (v)
        ::setenv(k.c_str(), v->c_str(), 1);
      else
        ::unsetenv(k.c_str());
    }
  }

 private:
  void Save(const std::string& key) {
    if (saved_.count(key)) return;
    const char* v = ::getenv(key.c_str());
    saved_[key] = v ? std::optional<std::string>(v) : std::nullopt;
  }
  std::map<std::string, std::optional<std::string>> saved_;
};

// PATH with the fake CLIs first; FAKE_RECORD pointing into `record`.
inline void UseFakes(EnvGuard& env, const std::string& record) {
  const char* path = ::getenv("PATH");
  env.Set("PATH", FakesDir() + ":" + (path ? path : "/usr/bin:/bin"));
  env.Set("FAKE_RECORD", record);
}

inline std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void WriteText(const std::string& path, const std::string& text) {
  sfs::create_directories(sfs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// A NUL-separated list a fake wrote (its arguments or environment).
inline std::vector<std::string> ReadList(const std::string& path) {
  std::vector<std::string> out;
  std::string all = ReadText(path), cur;
  for (char c : all) {
    if (c == '\0')
      out.push_back(std::move(cur)), cur.clear();
    else
      cur += c;
  }
  return out;
}

inline std::string EnvValue(const std::vector<std::string>& env, const std::string& key) {
  for (const auto& e : env)
    if (e.rfind(key + "=", 0) == 0) return e.substr(key.size() + 1);
  return "<unset>";
}

inline void CopyTree(const std::string& from, const std::string& to) {
  sfs::create_directories(to);
  sfs::copy(from, to, sfs::copy_options::recursive | sfs::copy_options::overwrite_existing);
}

}  // namespace testing_adapter
