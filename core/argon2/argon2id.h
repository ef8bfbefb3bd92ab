// Argon2id (RFC 9106, version 0x13) with a 32-byte tag, no secret and no
// associated data, computed by our own fill kernels: AVX-512, AVX2 or
// portable code, chosen at run time for the CPU.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace corvane {

struct Argon2Params {
  uint32_t t_cost;      // passes
  uint32_t m_cost_kib;  // memory in KiB (1 KiB blocks)
  uint32_t lanes;       // degree of parallelism
};

enum class Argon2Kernel { automatic, portable, avx2, avx512 };

// Whether this CPU (and its operating system) can run `kernel`.
bool argon2_kernel_supported(Argon2Kernel kernel);

// The kernel a derivation with `kernel` runs: `kernel` itself when the CPU
// supports it, else (and for `automatic`) the widest one the CPU supports.
// Only tests and the benchmark name a kernel; the program asks for
// `automatic`.
Argon2Kernel argon2_kernel_resolve(Argon2Kernel kernel);

std::string_view argon2_kernel_name(Argon2Kernel kernel);

// Derives the tag of `password` under `salt`. The parameters must already be
// valid for RFC 9106 (t >= 1, 1 <= lanes <= 2^24-1, m >= 8 * lanes, salt of
// 8 bytes or more); the caller checks them. The lanes of a slice run on
// min(threads, lanes) threads, where 0 stands for the number of CPUs; the
// tag does not depend on it.
// A kernel the CPU cannot run is replaced by the automatic choice.
// Returns false only when the working memory cannot be obtained.
bool argon2id(std::span<const uint8_t> password, std::span<const uint8_t> salt,
              const Argon2Params& params, std::span<uint8_t, 32> tag, unsigned threads,
              Argon2Kernel kernel = Argon2Kernel::automatic);

}  // namespace corvane
