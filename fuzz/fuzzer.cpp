// libFuzzer's entry point for one target, named at compile time by
// KELVRA_FUZZ_TARGET; a property that fails aborts, so libFuzzer keeps the input.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "entries.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const kelvra::fuzz::Target* target = kelvra::fuzz::FindTarget(KELVRA_FUZZ_TARGET);
  if (!target) std::abort();
  std::string why = target->run(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!why.empty()) {
    std::fprintf(stderr, "fuzz %s: %s\n", KELVRA_FUZZ_TARGET, why.c_str());
    std::abort();
  }
  return 0;
}
