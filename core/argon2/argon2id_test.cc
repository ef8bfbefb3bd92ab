#include "core/argon2/argon2id.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "core/argon2/fill.h"
#include "tests/support/reference_argon2.h"

namespace corvane {

// Test names and failure messages show the kernel by name.
void PrintTo(Argon2Kernel kernel, std::ostream* os) { *os << argon2_kernel_name(kernel); }

namespace {

using Bytes = std::vector<uint8_t>;
using Tag = std::array<uint8_t, 32>;

std::string hex(std::span<const uint8_t> b) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (uint8_t c : b) {
    s += digits[c >> 4];
    s += digits[c & 15];
  }
  return s;
}

Bytes random_bytes(std::mt19937_64& rng, size_t n) {
  Bytes b(n);
  for (auto& c : b) c = static_cast<uint8_t>(rng());
  return b;
}

struct Case {
  Argon2Params params;
  Bytes password;
  Bytes salt;
  unsigned threads;

  std::string describe() const {
    return "m=" + std::to_string(params.m_cost_kib) + " t=" + std::to_string(params.t_cost) +
           " p=" + std::to_string(params.lanes) + " threads=" + std::to_string(threads) +
           " password=" + hex(password) + " salt=" + hex(salt);
  }
};

Tag reference_tag(const Case& c) {
  Tag tag{};
  const char* refused = testing::reference_argon2id(c.password, c.salt, c.params.t_cost, c.params.m_cost_kib,
                                                    c.params.lanes, c.params.lanes, tag);
  EXPECT_EQ(refused, nullptr) << refused << " for " << c.describe();
  return tag;
}

Tag our_tag(const Case& c, Argon2Kernel kernel) {
  Tag tag{};
  EXPECT_TRUE(argon2id(c.password, c.salt, c.params, tag, c.threads, kernel)) << c.describe();
  return tag;
}

// Random parameter sets of the differential test; CORVANE_ARGON2_CASES and
// CORVANE_ARGON2_SEED widen or vary the run.
std::vector<Case> random_cases() {
  unsigned count = 60;
  uint64_t seed = 0x5eed0a2d;
  if (const char* v = std::getenv("CORVANE_ARGON2_CASES")) count = static_cast<unsigned>(std::strtoul(v, nullptr, 10));
  if (const char* v = std::getenv("CORVANE_ARGON2_SEED")) seed = std::strtoull(v, nullptr, 10);
  std::mt19937_64 rng(seed);
  auto pick = [&rng](uint32_t lo, uint32_t hi) { return std::uniform_int_distribution<uint32_t>(lo, hi)(rng); };
  const size_t password_lengths[] = {0, 1, 13, 64, 127, 128, 129, 300};
  std::vector<Case> cases;
  for (unsigned i = 0; i < count; ++i) {
    Case c;
    c.params.lanes = pick(1, 8);
    // Memory spread evenly over its logarithm, so small sizes are common.
    const double low = std::log2(8.0 * c.params.lanes), high = std::log2(4096.0);
    c.params.m_cost_kib =
        static_cast<uint32_t>(std::exp2(std::uniform_real_distribution<double>(low, high)(rng)));
    c.params.m_cost_kib = std::max(c.params.m_cost_kib, 8 * c.params.lanes);
    c.params.t_cost = pick(1, 4);
    c.password = random_bytes(rng, i % 2 ? pick(0, 200) : password_lengths[pick(0, 7)]);
    c.salt = random_bytes(rng, pick(8, 80));
    c.threads = pick(0, 9);
    cases.push_back(std::move(c));
  }
  return cases;
}

// Parameter sets at the edges of the geometry and of the hashed inputs.
std::vector<Case> edge_cases() {
  std::mt19937_64 rng(7);
  auto make = [&rng](uint32_t m, uint32_t t, uint32_t p, size_t password, size_t salt, unsigned threads) {
    return Case{{t, m, p}, random_bytes(rng, password), random_bytes(rng, salt), threads};
  };
  return {
      make(8, 1, 1, 0, 8, 1),        // least memory, one lane, empty password, shortest salt
      make(16, 3, 2, 5, 8, 2),       // least memory for two lanes
      make(37, 2, 3, 9, 16, 3),      // memory rounded down to whole segments (36 blocks)
      make(64, 1, 8, 1, 16, 8),      // least memory for eight lanes: segments of 2 blocks
      make(512, 2, 1, 20, 16, 1),    // segments of exactly 128 blocks: one address block each
      make(520, 1, 1, 20, 16, 1),    // segments of 130 blocks: the second address block is used
      make(2052, 2, 1, 32, 32, 1),   // segments of 513 blocks
      make(1024, 4, 2, 80, 8, 2),    // H0 input of exactly 128 bytes
      make(1000, 2, 5, 81, 8, 2),    // H0 input one byte into a second Blake2b block
      make(640, 3, 8, 16, 16, 3),    // threads that do not divide the lanes
      make(3000, 1, 4, 16, 200, 9),  // more threads than lanes, long salt
  };
}

constexpr Argon2Kernel kAllKernels[] = {Argon2Kernel::portable, Argon2Kernel::avx2, Argon2Kernel::avx512};

class Argon2KernelTest : public ::testing::TestWithParam<Argon2Kernel> {
 protected:
  void SetUp() override {
    if (!argon2_kernel_supported(GetParam())) GTEST_SKIP() << "this CPU cannot run the kernel";
  }
};

std::string kernel_label(const ::testing::TestParamInfo<Argon2Kernel>& info) {
  return std::string(argon2_kernel_name(info.param));
}

INSTANTIATE_TEST_SUITE_P(Kernels, Argon2KernelTest, ::testing::ValuesIn(kAllKernels), kernel_label);

// The tag of `echo -n password | argon2 somesalt -id -t 2 -k 256 -p 2 -l 32 -r`.
TEST_P(Argon2KernelTest, MatchesArgon2ToolKnownAnswer) {
  const std::string password = "password", salt = "somesalt";
  Tag tag{};
  ASSERT_TRUE(argon2id(std::span(reinterpret_cast<const uint8_t*>(password.data()), password.size()),
                       std::span(reinterpret_cast<const uint8_t*>(salt.data()), salt.size()), {2, 256, 2}, tag, 2,
                       GetParam()));
  EXPECT_EQ(hex(tag), "6d093c501fd5999645e0ea3bf620d7b8be7fd2db59c20d9fff9539da2bf57037");
}

TEST_P(Argon2KernelTest, MatchesLibargon2OnRandomParameters) {
  for (const Case& c : random_cases()) {
    EXPECT_EQ(hex(our_tag(c, GetParam())), hex(reference_tag(c))) << c.describe();
  }
}

TEST_P(Argon2KernelTest, MatchesLibargon2OnEdgeParameters) {
  for (const Case& c : edge_cases()) {
    EXPECT_EQ(hex(our_tag(c, GetParam())), hex(reference_tag(c))) << c.describe();
  }
}

// Each SIMD compression against the portable one, alone, so that a fault
// shows where it is.
TEST_P(Argon2KernelTest, CompressionMatchesPortable) {
  using namespace argon2_detail;
  const std::map<Argon2Kernel, CompressFn> compress = {
      {Argon2Kernel::portable, compress_portable},
      {Argon2Kernel::avx2, compress_avx2},
      {Argon2Kernel::avx512, compress_avx512},
  };
  if (GetParam() == Argon2Kernel::portable) GTEST_SKIP() << "the portable compression is the reference here";
  std::mt19937_64 rng(3);
  for (int round = 0; round < 100; ++round) {
    Block x, y, old;
    for (int k = 0; k < 128; ++k) {
      x.v[k] = rng();
      y.v[k] = rng();
      old.v[k] = rng();
    }
    for (bool xor_out : {false, true}) {
      Block expected = old, actual = old;
      compress_portable(&x, &y, &expected, xor_out);
      compress.at(GetParam())(&x, &y, &actual, xor_out);
      for (int k = 0; k < 128; ++k)
        ASSERT_EQ(actual.v[k], expected.v[k]) << "word " << k << " xor_out=" << xor_out << " round " << round;
    }
  }
}

// The derivation's own parameters (256 MiB, 3 passes, 4 lanes): one
// reference run, compared with every kernel this CPU can run.
TEST(Argon2FullSize, EveryKernelMatchesLibargon2AtDefaultParameters) {
  std::mt19937_64 rng(11);
  const Case c{{3, 262144, 4}, random_bytes(rng, 24), random_bytes(rng, 32), 2};
  const std::string expected = hex(reference_tag(c));
  for (Argon2Kernel kernel : kAllKernels) {
    if (!argon2_kernel_supported(kernel)) {
      std::cout << "not run on this CPU: " << argon2_kernel_name(kernel) << "\n";
      continue;
    }
    EXPECT_EQ(hex(our_tag(c, kernel)), expected) << argon2_kernel_name(kernel) << ": " << c.describe();
  }
}

// A kernel is chosen through the parameter alone: a supported one is taken,
// any other (and `automatic`) gives the widest the CPU supports, whatever
// the environment holds.
TEST(Argon2KernelChoice, TheParameterChoosesASupportedKernel) {
  const Argon2Kernel best = argon2_kernel_resolve(Argon2Kernel::automatic);
  EXPECT_TRUE(argon2_kernel_supported(best));
  EXPECT_NE(best, Argon2Kernel::automatic);
  for (Argon2Kernel k : kAllKernels) {
    // The enumeration runs from the narrowest kernel to the widest.
    if (argon2_kernel_supported(k)) {
      EXPECT_LE(static_cast<int>(k), static_cast<int>(best)) << argon2_kernel_name(k);
    }
    EXPECT_EQ(argon2_kernel_resolve(k), argon2_kernel_supported(k) ? k : best) << argon2_kernel_name(k);
  }
  EXPECT_EQ(argon2_kernel_resolve(Argon2Kernel::portable), Argon2Kernel::portable);

  // A variable that once forced a kernel is no longer read.
  for (Argon2Kernel k : kAllKernels) {
    setenv("CORVANE_ARGON2_KERNEL", std::string(argon2_kernel_name(k)).c_str(), 1);
    EXPECT_EQ(argon2_kernel_resolve(Argon2Kernel::automatic), best) << argon2_kernel_name(k);
  }
  unsetenv("CORVANE_ARGON2_KERNEL");
}

size_t virtual_size() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmSize:", 0) == 0) return std::stoull(line.substr(7)) * 1024;
  return 0;
}

// Exits 0 when a 256 MiB derivation is refused in an address space with
// room for only 64 MiB more.
[[noreturn]] void derive_with_little_address_space() {
  rlimit limit{};
  limit.rlim_cur = limit.rlim_max = virtual_size() + (size_t{64} << 20);
  setrlimit(RLIMIT_AS, &limit);
  const uint8_t password[1] = {1};
  const uint8_t salt[8] = {};
  Tag tag{};
  bool ok = argon2id(password, salt, {1, 262144, 1}, tag, 1);
  _exit(ok ? 1 : 0);
}

TEST(Argon2Memory, ReportsWorkingMemoryThatCannotBeObtained) {
  EXPECT_EXIT(derive_with_little_address_space(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace corvane
