// Random version-4 UUIDs in their 36-character text form.
#pragma once

#include <string>

namespace kelvra {

std::string NewUUID();

// Cryptographically secure random bytes (OpenSSL); aborts if the source fails.
void RandomBytes(unsigned char* out, size_t n);

}  // namespace kelvra
