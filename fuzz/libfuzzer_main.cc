// The libFuzzer entry of one target, chosen at compile time
// (CORVANE_FUZZ_ENTRY; the target list keeps CORVANE_FUZZ_TARGET).
#include <cstddef>
#include <cstdint>

#include "fuzz/targets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  corvane::fuzz::CORVANE_FUZZ_ENTRY(data, size);
  return 0;
}
