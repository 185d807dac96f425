// Reading the CLIs' JSONL files with simdjson on-demand: one parser and one
// growing line buffer reused across lines and files, each line parsed in
// place. A line that does not parse as a JSON object is skipped.
#pragma once

#include <simdjson.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/line_reader.h"

namespace kelvra::adapter {

namespace od = simdjson::ondemand;

// Line buffer sizes: sessions are read with a 1 MiB buffer growing to 16 MiB;
// context measurement of live sessions with 64 KiB growing to 8 MiB.
inline constexpr size_t kLineInitial = 1 << 20;
inline constexpr size_t kLineCap = 16 << 20;
inline constexpr size_t kContextLineInitial = 64 << 10;
inline constexpr size_t kContextLineCap = 8 << 20;

class JsonlReader {
 public:
  // Handles one line's object. Return an error to have the line skipped (the
  // handler must keep nothing from a line it fails on); set `stop` to end the
  // reading early.
  using Handler = std::function<simdjson::error_code(od::object& obj, bool& stop)>;

  JsonlReader(size_t initial = kLineInitial, size_t cap = kLineCap);

  // Reads a file. Fails when it cannot be opened (then `*opened` is false);
  // otherwise the result is the error that ended reading early (a read error
  // or a line over the cap), or ok at the end of the file.
  Status ForEachObject(const std::string& path, const Handler& fn, bool* opened = nullptr);
  // The same over an in-memory text (a program's captured output).
  Status ForEachObjectInText(std::string_view text, const Handler& fn);
  // Parses one line; false when it is not a JSON object the handler accepts.
  bool ParseLine(std::string_view line, const Handler& fn, bool& stop);
  // 1-based number of the line being handled (blank and skipped lines count).
  size_t LineNumber() const { return line_no_; }

 private:
  Status Drain(const Handler& fn);
  LineReader lines_;
  od::parser parser_;
  size_t line_no_ = 0;
};

// A string member, unescaped into `out`. A string cut in the middle of a
// UTF-16 surrogate pair (as some programs write them) is kept, with the lone
// half replaced by U+FFFD. Fails (INCORRECT_TYPE) for other types; a JSON
// null gives "" like an absent member.
simdjson::error_code ReadString(od::value v, std::string& out);
// Like ReadString but the text is a view valid until the next line is parsed
// and until `scratch` is used again: give each member read this way its own.
simdjson::error_code ReadStringView(od::value v, std::string_view& out, std::string& scratch);
// The JSON text of a value as written, trimmed: a view into the line being
// parsed. An object or array is walked to its end on the way.
simdjson::error_code RawJson(od::value v, std::string_view& out);
// An integer member (null gives 0); other types fail.
simdjson::error_code ReadInt(od::value v, int64_t& out);

// Unescapes the inside of a JSON string literal (without its quotes),
// replacing lone surrogates and bad escapes by U+FFFD.
std::string TolerantUnescape(std::string_view raw);

}  // namespace kelvra::adapter
