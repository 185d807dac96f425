/*
 * Walks the JSON lines of a file or a text and hands each line that parses to a handler as an
 * on-demand object; the Read functions then turn its members into strings and integers. Both
 * ForEach methods open the one line source and continue in Drain, so a handler must not start
 * another reading on the same reader. On-demand values are views into the current line, so
 * anything kept must be copied. Strings that simdjson rejects get a second, tolerant decoding.
 */
#include "adapter/jsonl.h"

#include "core/text.h"

namespace kelvra::adapter {

using simdjson::error_code;

JsonlReader::JsonlReader(size_t initial, size_t cap) : lines_(initial, cap) {}

bool JsonlReader::ParseLine(std::string_view line, const Handler& fn, bool& stop) {
  // The line lives in the reader's buffer, which keeps LineReader::kPadding
  // readable bytes after it.
  simdjson::padded_string_view view(line.data(), line.size(), line.size() + LineReader::kPadding);
  od::document doc;
  if (parser_.iterate(view).get(doc) != simdjson::SUCCESS) return false;
  od::object obj;
  if (doc.get_object().get(obj) != simdjson::SUCCESS) return false;
  bool stop_here = false;
  if (fn(obj, stop_here) != simdjson::SUCCESS) return false;
  // Reached only when the handler succeeds: a stop requested along with an error is dropped, and
  // reading goes on.
  if (stop_here) stop = true;
  return true;
}

Status JsonlReader::Drain(const Handler& fn) {
  std::string_view line;
  bool stop = false;
  line_no_ = 0;
  while (!stop && lines_.Next(line)) {
    ++line_no_;
    if (line.empty()) continue;
    ParseLine(line, fn, stop);
  }
  Status err = lines_.Err();
  lines_.Close();
  return err;
}

Status JsonlReader::ForEachObject(const std::string& path, const Handler& fn, bool* opened) {
  auto st = lines_.Open(path);
  if (opened) *opened = st.has_value();
  if (!st) return st;
  return Drain(fn);
}

Status JsonlReader::ForEachObjectInText(std::string_view text, const Handler& fn) {
  lines_.OpenText(text);
  return Drain(fn);
}

namespace {
// Expects no surrogate and nothing above U+10FFFF, which TolerantUnescape ensures. U+20AC takes
// the three-byte branch and becomes E2 82 AC.
void AppendUTF8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

bool Hex4(std::string_view s, size_t i, uint32_t& out) {
  if (i + 4 > s.size()) return false;
  uint32_t v = 0;
  for (size_t k = i; k < i + 4; ++k) {
    char c = s[k];
    v <<= 4;
    if (c >= '0' && c <= '9')
      v |= c - '0';
    else if (c >= 'a' && c <= 'f')
      v |= c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
      v |= c - 'A' + 10;
    else
      return false;
  }
  // Written only after four valid digits; a failure leaves it untouched.
  out = v;
  return true;
}
}  // namespace

std::string TolerantUnescape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    char c = s[i];
    if (c != '\\') {
      size_t j = s.find('\\', i);
      if (j == std::string_view::npos) j = s.size();
      out.append(s.substr(i, j - i));
      i = j;
      continue;
    }
    if (i + 1 >= s.size()) {
      AppendUTF8(out, 0xFFFD);
      break;
    }
    char e = s[i + 1];
    i += 2;
    switch (e) {
      case '"':
        out += '"';
        break;
      case '\\':
        out += '\\';
        break;
      case '/':
        out += '/';
        break;
      case 'b':
        out += '\b';
        break;
      case 'f':
        out += '\f';
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 't':
        out += '\t';
        break;
      case 'u': {
        uint32_t cp;
        if (!Hex4(s, i, cp)) {
          AppendUTF8(out, 0xFFFD);
          break;
        }
        i += 4;
        if (cp >= 0xD800 && cp < 0xDC00) {
          uint32_t lo;
          // Without a low half next, `i` stays put, so whatever follows the lone high half is
          // decoded on its own.
          if (i + 1 < s.size() && s[i] == '\\' && s[i + 1] == 'u' && Hex4(s, i + 2, lo) && lo >= 0xDC00 &&
              lo < 0xE000) {
            i += 6;
            cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
          } else {
            cp = 0xFFFD;
          }
        } else if (cp >= 0xDC00 && cp < 0xE000) {
          cp = 0xFFFD;
        }
        AppendUTF8(out, cp);
        break;
      }
      default:
        // A multi-byte character after the backslash is kept whole.
        if (static_cast<unsigned char>(e) >= 0x80) --i;
        AppendUTF8(out, 0xFFFD);
        break;
    }
  }
  return out;
}

error_code ReadStringView(od::value v, std::string_view& out, std::string& scratch) {
  od::json_type t;
  if (auto e = v.type().get(t)) return e;
  if (t == od::json_type::null) {
    out = {};
    return simdjson::SUCCESS;
  }
  if (t != od::json_type::string) return simdjson::INCORRECT_TYPE;
  // Kept before decoding is tried, because the fallback needs the token as written.
  std::string_view raw = v.raw_json_token();
  if (v.get_string().get(out) == simdjson::SUCCESS) return simdjson::SUCCESS;
  // A lone surrogate half: unescape the raw token ourselves.
  size_t end = raw.rfind('"');
  // The token may run on into whitespace after the closing quote, hence the search from the end;
  // an index of 0 means there is only an opening quote.
  if (raw.size() < 2 || end == 0) return simdjson::STRING_ERROR;
  scratch = TolerantUnescape(raw.substr(1, end - 1));
  out = scratch;
  return simdjson::SUCCESS;
}

error_code ReadString(od::value v, std::string& out) {
  std::string_view view;
  std::string scratch;
  if (auto e = ReadStringView(v, view, scratch)) return e;
  // The view points at scratch only after the tolerant decoding, and then the buffer is moved;
  // otherwise the text is copied out of the parser's memory.
  if (view.data() == scratch.data() && !scratch.empty())
    out = std::move(scratch);
  else
    out.assign(view);
  return simdjson::SUCCESS;
}

error_code ReadInt(od::value v, int64_t& out) {
  od::json_type t;
  if (auto e = v.type().get(t)) return e;
  if (t == od::json_type::null) {
    out = 0;
    return simdjson::SUCCESS;
  }
  return v.get_int64().get(out);
}

error_code RawJson(od::value v, std::string_view& out) {
  od::json_type t;
  if (auto e = v.type().get(t)) return e;
  if (t == od::json_type::object) {
    od::object o;
    if (auto e = v.get_object().get(o)) return e;
    return o.raw_json().get(out);
  }
  if (t == od::json_type::array) {
    od::array a;
    if (auto e = v.get_array().get(a)) return e;
    return a.raw_json().get(out);
  }
  // A scalar's token may include whitespace up to the next token, hence the trim; a string keeps
  // its quotes and escapes.
  out = TrimSpace(v.raw_json_token());
  return simdjson::SUCCESS;
}

}  // namespace kelvra::adapter
