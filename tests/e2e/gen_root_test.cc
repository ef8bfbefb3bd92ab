// gen-root as an operator runs it: the nine lines, the key they promise, and
// every way the mantra can be refused.

#include <gtest/gtest.h>

#include <algorithm>

#include "core/common/error.h"
#include "tests/support/process.h"
#include "tests/support/reference_argon2.h"
#include "tests/support/reference_ed25519.h"
#include "tests/support/temp_dir.h"

namespace corvane::testing {
namespace {

// The public key the printed parameters promise, computed apart from the
// program: libargon2's one-call API and OpenSSL's Ed25519.
std::string expected_public_key(const std::string& mantra, const std::string& salt_hex) {
  const std::string seed_hex = reference_argon2id_hex(mantra, salt_hex, 3, 262144, 4);
  if (seed_hex.size() != 64) return "";
  return reference_ed25519_public_hex(seed_hex);
}

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The 64 lowercase digits of `line` after `prefix`, between double quotes.
std::string quoted_hex(const std::string& line, const std::string& prefix) {
  const std::string value = line.substr(std::min(prefix.size(), line.size()));
  bool ok = line.starts_with(prefix) && value.size() == 66 && value.front() == '"' && value.back() == '"' &&
            value.find_first_not_of("0123456789abcdef", 1) == 65;
  EXPECT_TRUE(ok) << line;
  return ok ? value.substr(1, 64) : "";
}

// How many places hold a run of at least 64 hex digits.
size_t hex_runs_of_64(const std::string& text) {
  size_t runs = 0, length = 0;
  for (char c : text + '\n') {
    if (is_hex_digit(c)) {
      ++length;
    } else {
      if (length >= 64) ++runs;
      length = 0;
    }
  }
  return runs;
}

struct Printed {
  std::string public_key;
  std::string salt_hex;
};

// Checks the nine lines and returns the two values that change per run.
Printed parse_output(const RunResult& r) {
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  auto lines = lines_of(r.out);
  EXPECT_TRUE(r.out.ends_with('\n'));
  if (lines.size() != 9) {
    ADD_FAILURE() << "expected nine lines:\n" << r.out;
    return {};
  }
  const std::string key = quoted_hex(lines[1], "root_public_key = ");
  const std::string salt = quoted_hex(lines[8], "# salt_hex  = ");
  const std::vector<std::string> fixed = {
      "# Root Identity (Ed25519)",
      "",
      "# KDF Parameters \xE2\x80\x94 store these alongside the public key for recovery:",
      "# algorithm = \"argon2id\"",
      "# m_cost    = 262144 KiB",
      "# t_cost    = 3",
      "# p_cost    = 4",
  };
  EXPECT_EQ((std::vector<std::string>{lines[0], lines[2], lines[3], lines[4], lines[5], lines[6], lines[7]}),
            fixed);
  // The only 64-digit hex values are the key and the salt: no private key.
  EXPECT_EQ(hex_runs_of_64(r.out), 2u);
  return {key, salt};
}

TEST(GenRoot, PrintsAFreshIdentityThatTheParametersReproduce) {
  TempDir dir;
  const std::string mantra = "correct horse \xC3\xA9 battery";
  dir.write("mantra.txt", "  " + mantra + "\n\n");
  auto first = run_ctl({"gen-root", "mantra.txt"}, {.cwd = dir.path()});
  auto second = run_ctl({"gen-root", "mantra.txt"}, {.cwd = dir.path()});
  Printed a = parse_output(first);
  Printed b = parse_output(second);
  EXPECT_NE(a.salt_hex, b.salt_hex);
  EXPECT_NE(a.public_key, b.public_key);
  for (const auto* r : {&first, &second}) EXPECT_EQ(r->out.find("horse"), std::string::npos);
  // No file is written, and no server.toml is needed or made.
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"mantra.txt"});
  EXPECT_EQ(a.public_key, expected_public_key(mantra, a.salt_hex));
}

TEST(GenRoot, StandardInputGivesOnlyItsFirstLine) {
  TempDir dir;
  auto r = run_ctl({"gen-root", "-"}, {.cwd = dir.path(), .input = "  first line \r\nsecond line\n"});
  Printed p = parse_output(r);
  EXPECT_EQ(p.public_key, expected_public_key("first line", p.salt_hex));
  EXPECT_TRUE(dir.entries().empty());
}

TEST(GenRoot, RefusedMantraReportsOnStderrWithStatus1) {
  TempDir dir;
  dir.write("empty.txt", "");
  dir.write("blank.txt", " \n\t\r\n");
  dir.write("binary.txt", "mantra\xFF\n");
  const struct {
    std::vector<std::string> args;
    std::optional<std::string> input;
    Error error;
  } cases[] = {
      {{"gen-root", "missing.txt"}, "",
       Error("Failed to read mantra from missing.txt", {"No such file or directory (os error 2)"})},
      {{"gen-root", "./"}, "", Error("Failed to read mantra from ./", {"Is a directory (os error 21)"})},
      {{"gen-root", "m\x1b[2J\xE2\x80\xAE.txt"}, "",
       Error("Failed to read mantra from m\\u001B[2J\\u202E.txt", {"No such file or directory (os error 2)"})},
      {{"gen-root", "binary.txt"}, "",
       Error("Failed to read mantra from binary.txt", {"stream did not contain valid UTF-8"})},
      {{"gen-root", "empty.txt"}, "", Error("Mantra cannot be empty.")},
      {{"gen-root", "blank.txt"}, "", Error("Mantra cannot be empty.")},
      {{"gen-root", "-"}, "\xFF\n", Error("stream did not contain valid UTF-8")},
      {{"gen-root", "-"}, "", Error("Mantra cannot be empty.")},
      {{"gen-root", "-"}, " \r\nsecond line\n", Error("Mantra cannot be empty.")},
      {{"gen-root", "-"}, std::nullopt, Error("Mantra cannot be empty.")},
  };
  for (const auto& c : cases) {
    auto r = run_ctl(c.args, {.cwd = dir.path(), .input = c.input});
    EXPECT_EQ(r.status, 1) << c.args[1];
    EXPECT_EQ(r.out, "") << c.args[1];
    EXPECT_EQ(r.err, format_error_report(c.error)) << c.args[1];
  }
  EXPECT_EQ(dir.entries(), (std::vector<std::string>{"binary.txt", "blank.txt", "empty.txt"}));
}

TEST(GenRoot, UnobtainableWorkingMemoryStopsWith101) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer cannot start under a small address-space limit";
#else
  TempDir dir;
  dir.write("mantra.txt", "mantra\n");
  // Far below the 256 MiB the derivation maps, well above what the program needs to start.
  auto r = run_ctl({"gen-root", "mantra.txt"}, {.cwd = dir.path(), .shell_prefix = "ulimit -v 131072;"});
  EXPECT_EQ(r.status, 101) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("working memory"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("Cannot allocate memory"), std::string::npos) << r.err;
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"mantra.txt"});
#endif
}

}  // namespace
}  // namespace corvane::testing
