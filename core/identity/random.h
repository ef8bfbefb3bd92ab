#pragma once

#include <cstdint>
#include <span>

namespace corvane {

// Fills `out` from the operating system's secure random source (getrandom).
// A failing source is fatal: the process stops with status 101.
void fill_random(std::span<uint8_t> out);

}  // namespace corvane
