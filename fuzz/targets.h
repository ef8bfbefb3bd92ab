// Every fuzz target: one input, checked against its properties. Each is
// linked into a libFuzzer binary (CORVANE_FUZZ) and into the replay tests.
#pragma once

#include <cstddef>
#include <cstdint>

namespace corvane::fuzz {

#define CORVANE_FUZZ_TARGET(name) void fuzz_##name(const uint8_t* data, size_t size);
#include "fuzz/targets.inc"
#undef CORVANE_FUZZ_TARGET

}  // namespace corvane::fuzz
