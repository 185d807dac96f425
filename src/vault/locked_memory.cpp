/*
 * Owns page-aligned anonymous mappings for secrets and wipes them before unmapping. The destructor
 * and move assignment both go through Release, and a null data_ marks an arena that owns nothing.
 */
#include "vault/locked_memory.h"

#include <openssl/crypto.h>
#include <sys/mman.h>
#include <unistd.h>

#include <new>
#include <utility>

namespace kelvra::vault {

LockedArena::LockedArena(size_t bytes) {
  if (bytes == 0) return;
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  // Rounds up to whole pages: with 4096-byte pages, 5000 bytes map 8192.
  const size_t mapped = (bytes + page - 1) / page * page;
  void* p = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) throw std::bad_alloc();
  data_ = static_cast<char*>(p);
  size_ = bytes;
  mapped_ = mapped;
  // Over RLIMIT_MEMLOCK the pages stay swappable; they are still wiped.
  locked_ = mlock(p, mapped) == 0;
#ifdef MADV_DONTDUMP
  madvise(p, mapped, MADV_DONTDUMP);
#endif
}

LockedArena::~LockedArena() { Release(); }

LockedArena::LockedArena(LockedArena&& o) noexcept
    : data_(std::exchange(o.data_, nullptr)),
      size_(std::exchange(o.size_, 0)),
      mapped_(std::exchange(o.mapped_, 0)),
      locked_(std::exchange(o.locked_, false)) {}

LockedArena& LockedArena::operator=(LockedArena&& o) noexcept {
  if (this != &o) {
    // The old mapping is wiped and unmapped before its pointer is overwritten; the self-check
    // keeps an arena from releasing its own contents.
    Release();
    data_ = std::exchange(o.data_, nullptr);
    size_ = std::exchange(o.size_, 0);
    mapped_ = std::exchange(o.mapped_, 0);
    locked_ = std::exchange(o.locked_, false);
  }
  return *this;
}

void LockedArena::Wipe() {
  if (data_) OPENSSL_cleanse(data_, mapped_);
}

void LockedArena::Release() {
  if (!data_) return;
  // Wiped while still locked, since unlocked pages could be swapped out with the secret in them.
  Wipe();
  if (locked_) munlock(data_, mapped_);
  munmap(data_, mapped_);
  data_ = nullptr;
  size_ = mapped_ = 0;
  locked_ = false;
}

void WipeString(std::string& s) {
  if (!s.empty()) OPENSSL_cleanse(s.data(), s.size());
  s.clear();
}

}  // namespace kelvra::vault
