/*
 * Hands out lines as views into one buffer, refilled from a descriptor or an in-memory text. The
 * bytes from start_ up to end_ are read but not yet handed out. Next searches them for a line feed
 * and calls Fill when there is none; Fill moves the rest to the front, doubles a full buffer up to
 * the cap, and appends input.
 */
#include "core/line_reader.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "core/fs.h"

namespace kelvra {

// Both sizes are at least 1, since doubling a size of 0 would never grow the buffer.
LineReader::LineReader(size_t initial, size_t cap)
    : cap_(std::max<size_t>(cap, 1)), size_(std::clamp<size_t>(initial, 1, cap_)), buf_(new char[size_ + kPadding]) {}

LineReader::~LineReader() { Close(); }

void LineReader::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  text_ = {};
  start_ = end_ = 0;
  eof_ = true;
}

Status LineReader::Open(const std::string& path) {
  Close();
  err_ = Ok();
  // Never through a link, regular files only, and a FIFO named like a
  // session file is refused at once instead of waited on.
  auto f = fs::OpenRegular(path);
  if (!f) return Fail(f.error());
  fd_ = f->fd.Release();
  eof_ = false;
  return Ok();
}

void LineReader::OpenText(std::string_view text) {
  Close();
  err_ = Ok();
  text_ = text;
  eof_ = false;
}

bool LineReader::Fill() {
  if (start_ > 0) {
    std::memmove(buf_.get(), buf_.get() + start_, end_ - start_);
    end_ -= start_;
    start_ = 0;
  }
  if (end_ == size_) {
    if (size_ >= cap_) {
      err_ = Fail(std::string(kTooLongText));
      eof_ = true;
      return false;
    }
    // From size 4 with a cap of 10, the buffer grows to 8 and then to 10.
    size_t grown = std::min(size_ * 2, cap_);
    std::unique_ptr<char[]> bigger(new char[grown + kPadding]);
    std::memcpy(bigger.get(), buf_.get(), end_);
    buf_ = std::move(bigger);
    size_ = grown;
  }
  if (fd_ < 0) {
    size_t n = std::min(text_.size(), size_ - end_);
    if (n == 0) {
      eof_ = true;
      return false;
    }
    std::memcpy(buf_.get() + end_, text_.data(), n);
    text_.remove_prefix(n);
    end_ += n;
    return true;
  }
  for (;;) {
    ssize_t n = ::read(fd_, buf_.get() + end_, size_ - end_);
    if (n > 0) {
      end_ += static_cast<size_t>(n);
      return true;
    }
    if (n == 0) {
      eof_ = true;
      return false;
    }
    if (errno == EINTR) continue;
    err_ = Fail("read: " + fs::ErrnoText(errno));
    eof_ = true;
    return false;
  }
}

bool LineReader::Next(std::string_view& line) {
  size_t scanned = start_;
  for (;;) {
    const char* base = buf_.get();
    const void* nl = std::memchr(base + scanned, '\n', end_ - scanned);
    if (nl) {
      size_t pos = static_cast<const char*>(nl) - base;
      size_t len = pos - start_;
      if (len > 0 && base[pos - 1] == '\r') --len;
      line = std::string_view(base + start_, len);
      start_ = pos + 1;
      return true;
    }
    if (eof_) {
      if (!err_ || start_ >= end_) return false;
      line = std::string_view(base + start_, end_ - start_);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      start_ = end_;
      return true;
    }
    size_t pending = end_ - start_;
    if (!Fill()) {
      scanned = start_;  // at end of input: hand out the unterminated rest
      // After an error the partial line is dropped, so it cannot pass for a complete one.
      if (!err_) return false;
      continue;
    }
    // The pending bytes hold no line feed, so only the new ones are searched. Fill may have moved
    // them or replaced the buffer, hence the offset from start_.
    scanned = start_ + pending;
  }
}

}  // namespace kelvra
