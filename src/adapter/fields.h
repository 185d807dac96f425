// Walking the members of an on-demand object by name: every member is
// visited (the walk reaches the closing brace, so a truncated line fails) and
// the handler reads the ones it wants; the others are skipped unread.
#pragma once

#include "adapter/jsonl.h"

namespace kelvra::adapter {

template <typename F>
simdjson::error_code ForEachMember(od::object& obj, F&& on_member) {
  for (auto member : obj) {
    od::field f;
    if (auto e = std::move(member).get(f)) return e;
    std::string_view key;
    if (auto e = f.unescaped_key().get(key)) return e;
    if (auto e = on_member(key, f.value())) return e;
  }
  return simdjson::SUCCESS;
}

// The same over a value that must be an object.
template <typename F>
simdjson::error_code ForEachMember(od::value v, F&& on_member) {
  od::object obj;
  if (auto e = v.get_object().get(obj)) return e;
  return ForEachMember(obj, std::forward<F>(on_member));
}

// Hands each object of an array to `on_object` (as a value known to be an
// object); items of other types are skipped, and a value that is not an
// array gives nothing.
template <typename F>
simdjson::error_code ForEachObjectItem(od::value v, F&& on_object) {
  od::json_type t;
  if (auto e = v.type().get(t)) return e;
  if (t != od::json_type::array) return simdjson::SUCCESS;
  od::array arr;
  if (auto e = v.get_array().get(arr)) return e;
  for (auto item : arr) {
    od::value iv;
    if (auto e = item.get(iv)) return e;
    od::json_type it;
    if (auto e = iv.type().get(it)) return e;
    if (it != od::json_type::object) continue;
    if (auto e = on_object(iv)) return e;
  }
  return simdjson::SUCCESS;
}

}  // namespace kelvra::adapter
