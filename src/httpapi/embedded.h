// The front end's files, embedded into the binary at build time.
#pragma once

#include <cstddef>
#include <string_view>

namespace kelvra::httpapi {

struct EmbeddedFile {
  const char* name;  // path below dist, e.g. "assets/index-abc.js"
  const unsigned char* data;
  size_t size;
};

// nullptr when there is no such file.
const EmbeddedFile* FindEmbedded(std::string_view name);

}  // namespace kelvra::httpapi
