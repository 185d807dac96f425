/*
 * Decodes the text as UTF-8, one code point at a time, and builds a quoted copy in which
 * characters a reader could not see appear as escapes. utf8proc finds each code point and names
 * the category that decides whether it prints. Bytes that do not decode are escaped singly, so
 * malformed text still gives a result.
 */
#include "core/quote.h"

#include <fmt/core.h>
#include <utf8proc.h>

namespace kelvra {
namespace {

// Letters, marks, numbers, punctuation, symbols and the ASCII space print as they are.
bool printable(utf8proc_int32_t cp) {
  if (cp == ' ') return true;
  switch (utf8proc_category(cp)) {
    case UTF8PROC_CATEGORY_CN:
    case UTF8PROC_CATEGORY_CC:
    case UTF8PROC_CATEGORY_CF:
    case UTF8PROC_CATEGORY_CS:
    case UTF8PROC_CATEGORY_CO:
    case UTF8PROC_CATEGORY_ZS:
    case UTF8PROC_CATEGORY_ZL:
    case UTF8PROC_CATEGORY_ZP:
      return false;
    default:
      return true;
  }
}

}  // namespace

std::string Quote(std::string_view text) {
  std::string out = "\"";
  auto p = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
  utf8proc_ssize_t left = static_cast<utf8proc_ssize_t>(text.size());
  while (left > 0) {
    utf8proc_int32_t cp = 0;
    utf8proc_ssize_t n = utf8proc_iterate(p, left, &cp);
    // Stepping over a single byte lets decoding pick up again at the next one: FF 41 gives \xff
    // followed by A.
    if (n <= 0) {
      out += fmt::format("\\x{:02x}", static_cast<unsigned>(*p));
      ++p;
      --left;
      continue;
    }
    switch (cp) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\a':
        out += "\\a";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\v':
        out += "\\v";
        break;
      default:
        if (printable(cp))
          out.append(reinterpret_cast<const char*>(p), static_cast<size_t>(n));
        else if (cp < 0x80)
          out += fmt::format("\\x{:02x}", cp);
        else if (cp < 0x10000)
          out += fmt::format("\\u{:04x}", cp);
        else
          out += fmt::format("\\U{:08x}", cp);
    }
    p += n;
    left -= n;
  }
  out += '"';
  return out;
}

}  // namespace kelvra
