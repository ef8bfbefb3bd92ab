// Derives one Argon2id tag (by default with the tool's parameters) and prints
// it, to be timed from outside (hyperfine). --impl libargon2 runs the tests'
// reference on the same kind of memory: one huge-page-advised mapping.
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "core/argon2/argon2id.h"
#include "tests/support/reference_argon2.h"

namespace {

// Exits with status 2, so a bad command line can be told from a derivation that failed, which
// returns 1.
[[noreturn]] void usage() {
  std::fputs(
      "usage: argon2_bench [--impl corvane|libargon2] [--kernel automatic|portable|avx2|avx512]\n"
      "                    [--threads N (0: one per CPU; libargon2: one per lane)]\n"
      "                    [--m KiB] [--t N] [--p N] [--rss]\n",
      stderr);
  std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
  std::string impl = "corvane";
  corvane::Argon2Kernel kernel = corvane::Argon2Kernel::automatic;
  // In field order: 3 passes, 262144 KiB (256 MiB) and 4 lanes.
  corvane::Argon2Params params{3, 262144, 4};
  unsigned threads = 0;  // one per CPU
  bool rss = false;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    // Takes the option's argument by advancing the loop's own `i`, so the loop does not parse it
    // again as an option. For `--m 1024` at i = 1 it returns argv[2] and the next round starts at
    // i = 3.
    auto value = [&]() -> const char* {
      if (i + 1 >= argc) usage();
      return argv[++i];
    };
    if (arg == "--impl") {
      impl = value();
    } else if (arg == "--kernel") {
      std::string_view name = value();
      bool found = false;
      // Matching against argon2_kernel_name keeps the accepted spellings in step with the library.
      // A kernel this CPU cannot run is still accepted here; argon2id then falls back to the
      // automatic choice.
      for (auto k : {corvane::Argon2Kernel::automatic, corvane::Argon2Kernel::portable, corvane::Argon2Kernel::avx2,
                     corvane::Argon2Kernel::avx512}) {
        if (corvane::argon2_kernel_name(k) == name) {
          kernel = k;
          found = true;
        }
      }
      if (!found) usage();
    } else if (arg == "--threads") {
      threads = static_cast<unsigned>(std::strtoul(value(), nullptr, 10));
    } else if (arg == "--m") {
      params.m_cost_kib = static_cast<uint32_t>(std::strtoul(value(), nullptr, 10));
    } else if (arg == "--t") {
      params.t_cost = static_cast<uint32_t>(std::strtoul(value(), nullptr, 10));
    } else if (arg == "--p") {
      params.lanes = static_cast<uint32_t>(std::strtoul(value(), nullptr, 10));
    } else if (arg == "--rss") {
      rss = true;
    } else {
      usage();
    }
  }

  uint8_t password[] = {'c', 'o', 'r', 'r', 'e', 'c', 't', ' ', 'h', 'o', 'r', 's', 'e'};
  uint8_t salt[32];
  // Fixed bytes 1, 8, 15 up to 218, so equal parameters print the same tag on every run and the
  // two implementations can be compared.
  for (int i = 0; i < 32; ++i) salt[i] = static_cast<uint8_t>(i * 7 + 1);
  uint8_t tag[32];

  if (impl == "corvane") {
    if (!corvane::argon2id(password, salt, params, tag, threads, kernel)) {
      std::fputs("working memory not available\n", stderr);
      return 1;
    }
  } else if (impl == "libargon2") {
    // Zero threads becomes one per lane here, whereas argon2id itself turns zero into the CPU
    // count. A non-null result is the text of the refusal.
    if (const char* refused = corvane::testing::reference_argon2id(password, salt, params.t_cost, params.m_cost_kib,
                                                                  params.lanes, threads == 0 ? params.lanes : threads,
                                                                  tag)) {
      std::fprintf(stderr, "libargon2: %s\n", refused);
      return 1;
    }
  } else {
    usage();
  }

  for (uint8_t b : tag) std::printf("%02x", b);
  std::printf("\n");
  if (rss) {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    // Goes to stderr so that stdout carries the tag alone. Linux reports ru_maxrss in KiB.
    std::fprintf(stderr, "peak RSS: %ld KiB\n", ru.ru_maxrss);
  }
  return 0;
}
