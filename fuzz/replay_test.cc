// Every fuzz target over its seed corpus and the inputs that once failed, in
// the ordinary test build: a property failure names the file that shows it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <algorithm>
#include <exception>
#include <string>
#include <vector>

#include "fuzz/targets.h"

namespace corvane::fuzz {
namespace {

namespace fs = std::filesystem;

struct Target {
  const char* name;
  void (*run)(const uint8_t*, size_t);
};

const Target kTargets[] = {
#define CORVANE_FUZZ_TARGET(name) {#name, fuzz_##name},
#include "fuzz/targets.inc"
#undef CORVANE_FUZZ_TARGET
};

std::vector<fs::path> files_in(const fs::path& dir) {
  std::vector<fs::path> files;
  if (fs::is_directory(dir))
    for (const auto& e : fs::directory_iterator(dir))
      if (e.is_regular_file()) files.push_back(e.path());
  std::sort(files.begin(), files.end());
  return files;
}

std::string read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class Replay : public ::testing::TestWithParam<Target> {};

TEST_P(Replay, CorpusAndRegressionsKeepTheirProperties) {
  const fs::path root = CORVANE_FUZZ_DIR;
  const auto corpus = files_in(root / "corpus" / GetParam().name);
  // A target without seeds would pass here while checking nothing.
  EXPECT_GE(corpus.size(), 3u) << GetParam().name;
  auto inputs = corpus;
  for (const auto& f : files_in(root / "regressions" / GetParam().name)) inputs.push_back(f);
  for (const auto& file : inputs) {
    const std::string bytes = read_bytes(file);
    try {
      GetParam().run(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    } catch (const std::exception& e) {
      ADD_FAILURE() << file << "\n" << e.what();
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Fuzz, Replay, ::testing::ValuesIn(kTargets),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace corvane::fuzz
