// Memory for plaintext secrets: pages locked out of swap and core dumps,
// wiped before they are given back.
#pragma once

#include <cstddef>
#include <string>

namespace kelvra::vault {

// One anonymous mapping, locked (mlock) where the limits allow it; wiped
// (OPENSSL_cleanse) and unmapped on destruction. Move-only.
class LockedArena {
 public:
  LockedArena() = default;
  // Zero-filled; `bytes` = 0 maps nothing.
  explicit LockedArena(size_t bytes);
  ~LockedArena();
  LockedArena(LockedArena&& o) noexcept;
  LockedArena& operator=(LockedArena&& o) noexcept;
  LockedArena(const LockedArena&) = delete;
  LockedArena& operator=(const LockedArena&) = delete;

  char* data() const { return data_; }
  size_t size() const { return size_; }
  // Whether the pages are locked in memory (false when the limit refused).
  bool locked() const { return locked_; }
  // Wipes the contents now; the mapping stays.
  void Wipe();

 private:
  void Release();
  char* data_ = nullptr;
  size_t size_ = 0;    // what was asked for
  size_t mapped_ = 0;  // whole pages
  bool locked_ = false;
};

// Overwrites a string's bytes (and clears it) before it is freed.
void WipeString(std::string& s);

}  // namespace kelvra::vault
