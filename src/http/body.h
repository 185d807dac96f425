// Reading a request body: one JSON value, a map of strings, or named members
// of an object (a body of `null` reads as an empty object, anything else that
// is not an object is a decode error).
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "core/json.h"
#include "http/http.h"

namespace kelvra::http {

// One JSON value from the body (an empty body fails with "EOF").
inline Result<Json> Decode(const Request& req) { return DecodeBody(req.body); }
inline Result<std::map<std::string, std::string>> DecodeRequestStringMap(const Request& req) {
  return DecodeStringMap(req.body);
}

inline Status ReadMembers(const Json&) { return Ok(); }

template <typename T, typename... Rest>
Status ReadMembers(const Json& obj, std::string_view key, T& out, Rest&&... rest) {
  if (auto st = ReadMember(obj, key, out); !st) return st;
  return ReadMembers(obj, std::forward<Rest>(rest)...);
}

// Decode(req), then each (name, field) pair in turn.
template <typename... Pairs>
Status DecodeMembers(const Request& req, Pairs&&... pairs) {
  auto v = Decode(req);
  if (!v) return Fail(v.error());
  if (v->is_null()) return Ok();
  if (auto st = RequireObject(*v); !st) return st;
  return ReadMembers(*v, std::forward<Pairs>(pairs)...);
}

// DecodeMembers for a body that may be left out: an empty or blank body
// reads as no members.
template <typename... Pairs>
Status DecodeOptionalMembers(const Request& req, Pairs&&... pairs) {
  if (req.body.find_first_not_of(" \t\r\n") == std::string::npos) return Ok();
  return DecodeMembers(req, std::forward<Pairs>(pairs)...);
}

}  // namespace kelvra::http
