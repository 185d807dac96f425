// Process-wide scratch space for the entries that need files: one temporary
// folder and one database in it, made on first use and removed at exit.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace kelvra::store {
class Store;
}

namespace kelvra::fuzz {

const std::filesystem::path& ScratchDir();
store::Store& ScratchStore();
// Writes `data` to `path` (creating its folders), replacing what was there.
void WriteScratchFile(const std::filesystem::path& path, std::string_view data);

}  // namespace kelvra::fuzz
