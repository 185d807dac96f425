/*
 * Builds a slug in one pass over the code points of the text: what lower-cases to ASCII a-z or 0-9
 * is kept, and anything else only marks that a dash is due.
 */
#include "store/slug.h"

#include <utf8proc.h>

namespace kelvra::store {

std::string Slugify(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool pending_dash = false;
  auto p = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
  utf8proc_ssize_t left = static_cast<utf8proc_ssize_t>(text.size());
  while (left > 0) {
    utf8proc_int32_t cp = 0;
    utf8proc_ssize_t n = utf8proc_iterate(p, left, &cp);
    if (n <= 0) {  // a byte that is no valid UTF-8 counts as a separator
      n = 1;
      cp = -1;
    }
    p += n;
    left -= n;
    utf8proc_int32_t lc = cp >= 0 ? utf8proc_tolower(cp) : -1;
    if ((lc >= 'a' && lc <= 'z') || (lc >= '0' && lc <= '9')) {
      // The dash waits for the next kept character, so " Foo -- Bar! " gives "foo-bar", and text
      // with nothing to keep gives "".
      if (pending_dash && !out.empty()) out.push_back('-');
      pending_dash = false;
      out.push_back(static_cast<char>(lc));
    } else {
      pending_dash = true;
    }
  }
  return out;
}

}  // namespace kelvra::store
