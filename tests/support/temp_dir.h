// A temporary directory of its own (for a database file and the like), removed afterwards.
#pragma once

#include <filesystem>
#include <string>

#include "core/uuid.h"

struct TempDir {
  std::filesystem::path path;
  TempDir() : path(std::filesystem::temp_directory_path() / ("kelvra-test-" + kelvra::NewUUID())) {
    std::filesystem::create_directories(path);
  }
  ~TempDir() { std::filesystem::remove_all(path); }
  std::string File(const std::string& name) const { return (path / name).string(); }
};
