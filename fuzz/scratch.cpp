/*
 * Keeps the folder and the store in function-local statics; opening the store calls ScratchDir()
 * first, so the folder is built before the database and destroyed after it.
 */
#include "scratch.h"

#include <cstdlib>
#include <fstream>

#include "store/store.h"
#include "support/temp_dir.h"

namespace kelvra::fuzz {

const std::filesystem::path& ScratchDir() {
  static TempDir dir;
  return dir.path;
}

store::Store& ScratchStore() {
  static std::unique_ptr<store::Store> st = [] {
    auto opened = store::Store::Open((ScratchDir() / "kelvra.db").string());
    if (!opened) std::abort();  // nothing to fuzz without a database
    (*opened)->SetDataDir(ScratchDir().string());
    return std::move(*opened);
  }();
  return *st;
}

void WriteScratchFile(const std::filesystem::path& path, std::string_view data) {
  // The stream creates a missing file but not missing folders, so these must exist first.
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
}

}  // namespace kelvra::fuzz
