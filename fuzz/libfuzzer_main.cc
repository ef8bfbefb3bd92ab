// The libFuzzer entry of one target, chosen at compile time.
#include <cstddef>
#include <cstdint>

#include "fuzz/targets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  corvane::fuzz::CORVANE_FUZZ_TARGET(data, size);
  return 0;
}
