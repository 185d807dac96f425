/*
 * Encodes JSON values as text that can also sit inside HTML or JavaScript, and reads request
 * bodies back into typed fields. Each encoder dumps the value and then passes the text through one
 * escaping step. On the way in, nesting depth is checked on the raw text before the parser runs.
 * The typed readers share one member lookup and assign their output only after the checks pass, so
 * a failed read leaves the caller's value as it was.
 */
#include "core/json.h"

#include <fmt/core.h>

#include <cmath>
#include <cstdint>
#include <sstream>

namespace kelvra {
namespace {

// nlohmann writes strings verbatim apart from the mandatory escapes; the three
// HTML-significant characters only ever occur inside strings, so escaping them
// after dumping is exact. U+2028/U+2029 break JavaScript string literals.
std::string EscapeHTML(std::string s) {
  std::string out;
  out.reserve(s.size() + 16);
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '<')
      out += "\\u003c";
    else if (c == '>')
      out += "\\u003e";
    else if (c == '&')
      out += "\\u0026";
    else if (c == '\xe2' && i + 2 < s.size() && s[i + 1] == '\x80' && (s[i + 2] == '\xa8' || s[i + 2] == '\xa9')) {
      // U+2028 is the bytes e2 80 a8 and U+2029 is e2 80 a9, so the third byte picks the escape
      // and the index skips the two bytes after the first.
      out += s[i + 2] == '\xa8' ? "\\u2028" : "\\u2029";
      i += 2;
    } else
      out.push_back(c);
  }
  return out;
}

const char* KindName(const Json& v) {
  switch (v.type()) {
    case Json::value_t::string:
      return "string";
    case Json::value_t::boolean:
      return "bool";
    case Json::value_t::array:
      return "array";
    case Json::value_t::object:
      return "object";
    case Json::value_t::null:
      return "null";
    // Signed, unsigned and floating-point values all end here, so error messages make no
    // difference between them.
    default:
      return "number";
  }
}

Error TypeError(const Json& v, std::string_view key, std::string_view want) {
  return Error(fmt::format("json: cannot unmarshal {} into field \"{}\" of type {}", KindName(v), key, want),
               ErrorKind::Invalid);
}

const Json* Member(const Json& obj, std::string_view key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(std::string(key));
  if (it == obj.end() || it->is_null()) return nullptr;
  // The pointer leads into obj, so it must not be used after obj is changed or destroyed.
  return &*it;
}

}  // namespace

std::string EncodeCompact(const Json& value) {
  // The replace handler matters because dump throws on invalid UTF-8 by default. Non-ASCII text
  // stays as raw bytes, which is the form EscapeHTML searches for.
  return EscapeHTML(value.dump(-1, ' ', false, Json::error_handler_t::replace));
}

std::string EncodeAnswer(const Json& value) { return EncodeCompact(value) + "\n"; }

std::string EncodeIndented(const Json& value) {
  return EscapeHTML(value.dump(2, ' ', false, Json::error_handler_t::replace));
}

std::string EncodeAnswer(const nlohmann::json& value) {
  return EscapeHTML(value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)) + "\n";
}

bool JsonDepthWithin(std::string_view text, int max_depth) {
  int depth = 0;
  bool in_string = false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (in_string) {
      // The character after a backslash is skipped, so an escaped quote does not end the string
      // and brackets behind it stay uncounted.
      if (c == '\\')
        ++i;
      else if (c == '"')
        in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      // With max_depth 2, [[1]] passes and [[[1]]] is refused at its third bracket.
      if (++depth > max_depth) return false;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return true;
}

Result<Json> DecodeBody(std::string_view body) {
  if (!JsonDepthWithin(body)) return Fail(std::string(kTooDeepText), ErrorKind::Invalid);
  size_t i = 0;
  while (i < body.size() && (body[i] == ' ' || body[i] == '\n' || body[i] == '\r' || body[i] == '\t')) ++i;
  // A body of nothing but whitespace fails the same way as an empty one.
  if (i == body.size()) return Fail("EOF", ErrorKind::Invalid);
  // Extraction from a stream stops after the first value, whereas Json::parse would reject the
  // text behind it.
  std::istringstream in{std::string(body.substr(i))};
  try {
    Json v;
    in >> v;
    return v;
  } catch (const std::exception& e) {
    return Fail(e.what(), ErrorKind::Invalid);
  }
}

Status RequireObject(const Json& value) {
  if (value.is_object()) return Ok();
  return Fail(fmt::format("json: cannot unmarshal {} into object", KindName(value)), ErrorKind::Invalid);
}

Status ReadMember(const Json& obj, std::string_view key, std::string& out) {
  const Json* m = Member(obj, key);
  if (!m) return Ok();
  if (!m->is_string()) return Fail(TypeError(*m, key, "string"));
  out = m->get<std::string>();
  return Ok();
}

Status ReadMember(const Json& obj, std::string_view key, std::optional<std::string>& out) {
  const Json* m = Member(obj, key);
  if (!m) return Ok();
  if (!m->is_string()) return Fail(TypeError(*m, key, "string"));
  out = m->get<std::string>();
  return Ok();
}

Status ReadMember(const Json& obj, std::string_view key, int64_t& out) {
  const Json* m = Member(obj, key);
  if (!m) return Ok();
  // Numbers that do not fit an int64 are refused, never wrapped or cast out of range.
  if (m->is_number_unsigned() && m->get<uint64_t>() > static_cast<uint64_t>(INT64_MAX))
    return Fail(TypeError(*m, key, "int"));
  // This test is also true for unsigned values, so those above INT64_MAX have to be refused before
  // it.
  if (m->is_number_integer()) {
    out = m->get<int64_t>();
    return Ok();
  }
  if (m->is_number_float()) {
    double d = m->get<double>();
    // Whole floats are accepted: 1e3 gives 1000, while 2.5 is refused. The upper bound is
    // exclusive because 2^63 is exact as a double but one more than INT64_MAX.
    if (d >= -9223372036854775808.0 && d < 9223372036854775808.0 && d == std::trunc(d)) {
      out = static_cast<int64_t>(d);
      return Ok();
    }
  }
  return Fail(TypeError(*m, key, "int"));
}

Status ReadMember(const Json& obj, std::string_view key, int& out) {
  // Starting from the current value keeps out unchanged when the member is missing.
  int64_t v = out;
  auto st = ReadMember(obj, key, v);
  if (!st) return st;
  // The starting value fits an int, so a value out of range came from a member that exists, and
  // Member cannot return null here.
  if (v < INT32_MIN || v > INT32_MAX) return Fail(TypeError(*Member(obj, key), key, "int"));
  out = static_cast<int>(v);
  return Ok();
}

Status ReadMember(const Json& obj, std::string_view key, bool& out) {
  const Json* m = Member(obj, key);
  if (!m) return Ok();
  if (!m->is_boolean()) return Fail(TypeError(*m, key, "bool"));
  out = m->get<bool>();
  return Ok();
}

Status ReadMember(const Json& obj, std::string_view key, std::vector<std::string>& out) {
  const Json* m = Member(obj, key);
  if (!m) return Ok();
  if (!m->is_array()) return Fail(TypeError(*m, key, "[]string"));
  std::vector<std::string> v;
  for (const auto& e : *m) {
    // A null element becomes an empty string and keeps its position; other non-string elements
    // fail the whole read.
    if (e.is_null()) {
      v.emplace_back();
      continue;
    }
    if (!e.is_string()) return Fail(TypeError(e, key, "string"));
    v.push_back(e.get<std::string>());
  }
  out = std::move(v);
  return Ok();
}

Result<std::map<std::string, std::string>> DecodeStringMap(std::string_view body) {
  auto v = DecodeBody(body);
  if (!v) return Fail(v.error());
  if (v->is_null()) return std::map<std::string, std::string>{};
  if (auto st = RequireObject(*v); !st) return Fail(st.error());
  std::map<std::string, std::string> out;
  for (auto it = v->begin(); it != v->end(); ++it) {
    // A null value is an error here, unlike in ReadMember, where it counts as missing.
    if (!it->is_string()) return Fail(TypeError(*it, it.key(), "string"));
    out[it.key()] = it->get<std::string>();
  }
  return out;
}

}  // namespace kelvra
