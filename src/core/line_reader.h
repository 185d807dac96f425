// Reading a file line by line through one reusable buffer that starts small
// and grows up to a cap: a longer line stops the reading with an error, so
// memory stays bounded whatever the file size.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "core/error.h"

namespace kelvra {

class LineReader {
 public:
  // Every line handed out is followed by at least this many readable bytes of
  // the buffer, so parsers that read past the end (simdjson) can use it in place.
  static constexpr size_t kPadding = 64;
  static constexpr std::string_view kTooLongText = "linha acima do limite de leitura";

  LineReader(size_t initial, size_t cap);
  ~LineReader();
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;

  // Starts reading a file (closing the previous one); the buffer is kept.
  // The file is opened as fs::OpenRegular does: no link, no FIFO.
  Status Open(const std::string& path);
  // Starts reading an in-memory text, which must outlive the reading.
  void OpenText(std::string_view text);
  void Close();

  // Next line without its "\n" (and without a "\r" before it); the last line
  // may lack the line feed. The view lives until the next call. False at the
  // end of the input or when reading stopped on an error (see Err).
  bool Next(std::string_view& line);
  // Why reading stopped early: a read error or a line longer than the cap.
  // Ok at a clean end of input.
  const Status& Err() const { return err_; }
  // Bytes of the padding-free buffer currently allocated.
  size_t BufferSize() const { return size_; }

 private:
  bool Fill();  // reads more input; false at end of input or on error
  int fd_ = -1;
  std::string_view text_;  // in-memory source when fd_ < 0
  size_t cap_;
  size_t size_;
  std::unique_ptr<char[]> buf_;
  size_t start_ = 0, end_ = 0;
  bool eof_ = true;
  Status err_;
};

}  // namespace kelvra
