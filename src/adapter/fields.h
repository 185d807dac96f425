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

}  // namespace kelvra::adapter
