// libFuzzer's entry point for one target: KELVRA_FUZZ_TARGET names it and
// KELVRA_FUZZ_ENTRY is its entry function, called directly so the executable
// links no other target's code. A property that fails aborts, so libFuzzer
// keeps the input.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "entries.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string why = kelvra::fuzz::KELVRA_FUZZ_ENTRY(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!why.empty()) {
    std::fprintf(stderr, "fuzz %s: %s\n", KELVRA_FUZZ_TARGET, why.c_str());
    std::abort();
  }
  return 0;
}
