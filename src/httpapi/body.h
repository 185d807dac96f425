// Reading a JSON object body into named members: a body of `null` reads as
// an empty object, anything else that is not an object is a decode error.
#pragma once

#include <string_view>

#include "core/json.h"
#include "httpapi/answers.h"

namespace kelvra::httpapi {

inline Status readMembers(const Json&) { return Ok(); }

template <typename T, typename... Rest>
Status readMembers(const Json& obj, std::string_view key, T& out, Rest&&... rest) {
  if (auto st = ReadMember(obj, key, out); !st) return st;
  return readMembers(obj, std::forward<Rest>(rest)...);
}

// decode(req), then each (name, field) pair in turn.
template <typename... Pairs>
Status decodeMembers(const Request& req, Pairs&&... pairs) {
  auto v = decode(req);
  if (!v) return Fail(v.error());
  if (v->is_null()) return Ok();
  if (auto st = RequireObject(*v); !st) return st;
  return readMembers(*v, std::forward<Pairs>(pairs)...);
}

}  // namespace kelvra::httpapi
