/*
 * Fills 16 bytes from OpenSSL's generator, stamps the version and variant bits on them and spells
 * them as dashed hex.
 */
#include "core/uuid.h"

#include <openssl/rand.h>

#include <cstdio>
#include <cstdlib>

#include "core/hex.h"

namespace kelvra {

void RandomBytes(unsigned char* out, size_t n) {
  if (RAND_bytes(out, static_cast<int>(n)) != 1) {
    std::fputs("kelvra: fonte de aleatoriedade indisponível\n", stderr);
    std::abort();
  }
}

std::string NewUUID() {
  unsigned char b[16];
  RandomBytes(b, sizeof b);
  // The high half of byte 6 becomes 4, the version.
  b[6] = (b[6] & 0x0f) | 0x40;
  // The top two bits become 10, so this hex digit is 8, 9, a or b.
  b[8] = (b[8] & 0x3f) | 0x80;
  std::string s = HexEncode(std::string_view(reinterpret_cast<const char*>(b), sizeof b));
  // The positions count the dashes already inserted, so they must go in ascending order.
  for (size_t at : {8, 13, 18, 23}) s.insert(at, 1, '-');
  return s;
}

}  // namespace kelvra
