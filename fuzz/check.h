// Property checks of the fuzz targets. A failed check ends the run: the
// fuzzer build traps so that libFuzzer keeps the input as a crash; the
// replay tests turn it into a test failure naming the input file.
#pragma once

#include <string>

namespace corvane::fuzz {

[[noreturn]] void check_failed(const char* condition, const char* file, int line, const std::string& detail);

}  // namespace corvane::fuzz

#define FUZZ_CHECK(condition, detail)                                                \
  do {                                                                               \
    if (!(condition)) ::corvane::fuzz::check_failed(#condition, __FILE__, __LINE__, (detail)); \
  } while (false)
