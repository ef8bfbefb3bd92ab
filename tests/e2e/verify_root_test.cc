// verify-root as an operator runs it: the answer for the right, a wrong and
// an equivalent mantra, and every file it refuses before deriving anything.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tests/support/process.h"
#include "tests/support/reference_argon2.h"
#include "tests/support/temp_dir.h"

namespace corvane::testing {
namespace {

// Each answer is compared as the whole of standard output, final newline included.
const char kMatch[] = "\u2705 Mantra matches the identity key in server.toml\n";
const char kNoMatch[] = "\u274c Mantra does not match the identity key in server.toml\n";

// The mantra in NFKC form, as the derivation sees it: é precomposed.
const std::string kMantra = "Corvane caf\u00e9 nine";
// 64 digits make 32 bytes. The letters matter to the upper-case test, which would change nothing
// in a salt of decimal digits alone.
const std::string kSalt = "a1b2c3d4e5f60718293a4b5c6d7e8f90a1b2c3d4e5f60718293a4b5c6d7e8f90";
// Small costs keep every derivation fast; two lanes still exercise p_cost.
constexpr uint32_t kMCost = 64, kTCost = 2, kPCost = 2;

// The seed that the fixture's [kdf] gives the mantra, computed apart from
// the program through libargon2's own one-call API.
std::string seed_hex(const std::string& mantra) {
  // The reference function takes the passes before the memory, the reverse of the order in [kdf].
  return reference_argon2id_hex(mantra, kSalt, kTCost, kMCost, kPCost);
}

// The key is derived on the first call and kept, so the tests in one process share a single
// reference derivation.
const std::string& identity_key() {
  static const std::string key = seed_hex(kMantra);
  return key;
}

// Each field is raw TOML text, pasted after its "=", so string values carry their own quotes. That
// lets a case give a value of the wrong type: salt_hex set to 0 becomes an integer. Designated
// initializers change one field and leave the others at the fixture's values.
struct Kdf {
  std::string version = "2";
  std::string algorithm = "\"argon2id\"";
  std::string m_cost = std::to_string(kMCost);
  std::string t_cost = std::to_string(kTCost);
  std::string p_cost = std::to_string(kPCost);
  std::string salt_hex = "\"" + kSalt + "\"";
};

// server.toml in the layout bootstrap writes, with the fixture's [kdf].
std::string server_toml(const Kdf& kdf = {}, const std::string& key = identity_key()) {
  // [network] directly follows [kdf] here; the "no [kdf]" case relies on that order to cut the
  // section out.
  return "# Corvane Server Configuration\n\n[server]\nlisten_addr = \"0.0.0.0\"\nlisten_port = 8443\n"
         "public_addr = \"vpn.example.com\"\nkeepalive_interval = 30\nidentity_key = \"" + key + "\"\n"
         "private_key = \"" + std::string(64, '7') + "\"\n\n[kdf]\nversion = " + kdf.version +
         "\nalgorithm = " + kdf.algorithm + "\nm_cost = " + kdf.m_cost + "\nt_cost = " + kdf.t_cost +
         "\np_cost = " + kdf.p_cost + "\nsalt_hex = " + kdf.salt_hex +
         "\n\n[network]\nserver_ip = \"10.10.0.1\"\n\n# Peers configuration\n";
}

// Runs verify-root with the mantra in a file, or on standard input.
RunResult verify(const TempDir& dir, const std::string& mantra, bool from_stdin = false) {
  // A passphrase argument of "-" stands for standard input; otherwise the file is named relative
  // to the run's working directory, where it was just written.
  if (from_stdin) return run_ctl({"verify-root", "--passphrase", "-"}, {.cwd = dir.path(), .input = mantra});
  dir.write("mantra.txt", mantra);
  return run_ctl({"verify-root", "-p", "mantra.txt"}, {.cwd = dir.path()});
}

TEST(VerifyRoot, AnswersWhetherTheMantraGivesTheIdentityKey) {
  struct Case {
    const char* name;
    std::string mantra;
    bool from_stdin;
    bool matches;
  };
  // The matching variants differ from kMantra only in what trimming and NFKC remove: outer white
  // space, full-width letters, a combining accent, a no-break space. Letter case, accents and
  // punctuation must still count. On standard input only the first line is the mantra.
  const Case cases[] = {
      {"the mantra", kMantra, false, true},
      {"on standard input", kMantra + "\nsecond line ignored\n", true, true},
      {"surrounded by white space", " \t" + kMantra + "\r\n\n", false, true},
      {"full-width letters", "\uff23\uff4f\uff52\uff56\uff41\uff4e\uff45 caf\u00e9 nine", false, true},
      {"decomposed accent", "Corvane cafe\u0301 nine", false, true},
      {"inner no-break space", "Corvane\u00a0caf\u00e9 nine", false, true},
      {"another letter case", "corvane caf\u00e9 nine", false, false},
      {"accent dropped", "Corvane cafe nine", false, false},
      {"one more character", kMantra + ".", true, false},
  };
  TempDir dir;
  // The text is kept to check after every run that the command left server.toml as it was.
  const std::string file = server_toml();
  dir.write("server.toml", file, 0600);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RunResult r = verify(dir, c.mantra, c.from_stdin);
    // A mismatch exits with 1, as a refusal does; what sets it apart is the answer on standard
    // output and an empty standard error.
    EXPECT_EQ(r.status, c.matches ? 0 : 1) << r.err;
    EXPECT_EQ(r.out, c.matches ? kMatch : kNoMatch);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(dir.read("server.toml"), file);
    // Neither answer may reveal the key it was compared with.
    EXPECT_EQ(r.out.find(identity_key()), std::string::npos);
  }
}

TEST(VerifyRoot, DerivesUnderExactlyTheRecordedParameters) {
  std::string upper_salt = kSalt;
  // toupper is undefined for negative values other than EOF, hence the cast through unsigned char.
  for (char& ch : upper_salt) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  std::string flipped_salt = kSalt;
  // The last digit is 0 and becomes 1, so the salt is still 64 valid digits and the run must end
  // in a mismatch, not a refusal.
  flipped_salt[63] = flipped_salt[63] == '0' ? '1' : '0';
  struct Case {
    const char* name;
    Kdf kdf;
    bool matches;
  };
  // The identity key stays the one derived under the fixture's own costs and salt. Each changed
  // parameter is valid, so a match would mean that the program ignored it: m_cost goes from 64 to
  // 128, t_cost from 2 to 3, p_cost from 2 to 1.
  const Case cases[] = {
      {"upper-case salt digits", {.salt_hex = "\"" + upper_salt + "\""}, true},
      {"one salt digit changed", {.salt_hex = "\"" + flipped_salt + "\""}, false},
      {"one more pass", {.t_cost = std::to_string(kTCost + 1)}, false},
      {"more memory", {.m_cost = std::to_string(kMCost * 2)}, false},
      {"one lane", {.p_cost = "1"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    dir.write("server.toml", server_toml(c.kdf));
    RunResult r = verify(dir, kMantra);
    EXPECT_EQ(r.status, c.matches ? 0 : 1) << r.err;
    EXPECT_EQ(r.out, c.matches ? kMatch : kNoMatch);
  }
}

// Builds the expected standard error. Without a cause the message line stands alone; an empty
// cause still gives the "Caused by:" heading and the indent, which the inexact case needs.
std::string report(const std::string& message, const std::optional<std::string>& cause = std::nullopt) {
  return "Error: " + message + "\n" + (cause ? "\nCaused by:\n    " + *cause + "\n" : "");
}

// The mantra file named here does not exist: a refusal that comes before the
// mantra is read cannot have started a derivation.
TEST(VerifyRoot, RefusesAFileItCannotAnswerForBeforeReadingTheMantra) {
  const std::string bad = "Invalid Argon2 parameters: ";
  struct Case {
    const char* name;
    std::optional<std::string> file;  // absent: no server.toml
    std::string err;
    bool exact = true;  // false: the parser's own cause text follows
  };
  std::string no_kdf = server_toml();
  // The cut runs from "[kdf]" up to, but not including, "[network]", so what remains is still
  // well-formed TOML.
  no_kdf.erase(no_kdf.find("[kdf]"), no_kdf.find("[network]") - no_kdf.find("[kdf]"));
  // The limits are tried at their edges: 4194305 KiB is one above 4 GiB, and with two lanes the
  // least memory is 8 x 2 = 16 KiB, so 15 is one short. Dropping one salt digit leaves 63, an odd
  // number; dropping two leaves 62, which decode to 31 bytes. Replacing the first digit by "z"
  // keeps the length at 64, so the character must be what is reported.
  const Case cases[] = {
      {"no server.toml", std::nullopt, report("Failed to read server.toml", "No such file or directory (os error 2)")},
      {"not TOML", std::string("[server\n"), report("Failed to parse config", ""), false},
      {"no identity_key", std::string("[server]\npublic_addr = \"x\"\nlisten_port = 1\n"), report("Missing identity_key")},
      {"short identity_key", server_toml({}, std::string(62, 'a')), report("Invalid identity key length")},
      {"no [kdf]", no_kdf, report("Missing [kdf] section")},
      {"another algorithm", server_toml({.algorithm = "\"scrypt\""}),
       report("Unsupported [kdf] algorithm \"scrypt\" (expected \"argon2id\")")},
      {"another version", server_toml({.version = "3"}), report("Unsupported [kdf] version 3 (expected 2)")},
      {"huge m_cost", server_toml({.m_cost = "4294967295"}),
       report("Invalid costs in [kdf]", "m_cost 4294967295 KiB is above the limit of 4194304 KiB (4 GiB)")},
      {"m_cost just above 4 GiB", server_toml({.m_cost = "4194305"}),
       report("Invalid costs in [kdf]", "m_cost 4194305 KiB is above the limit of 4194304 KiB (4 GiB)")},
      {"m_cost below 8 x p_cost", server_toml({.m_cost = "15"}), report("Invalid costs in [kdf]", bad + "memory cost is too small")},
      {"no passes", server_toml({.t_cost = "0"}), report("Invalid costs in [kdf]", bad + "time cost is too small")},
      {"no lanes", server_toml({.p_cost = "0"}), report("Invalid costs in [kdf]", bad + "not enough threads")},
      {"salt cut by one digit", server_toml({.salt_hex = "\"" + kSalt.substr(1) + "\""}),
       report("Invalid salt_hex in [kdf]", "Invalid salt hex: Odd number of digits")},
      {"salt with a letter", server_toml({.salt_hex = "\"z" + kSalt.substr(1) + "\""}),
       report("Invalid salt_hex in [kdf]", "Invalid salt hex: Invalid character 'z' at position 0")},
      {"salt cut by one byte", server_toml({.salt_hex = "\"" + kSalt.substr(2) + "\""}),
       report("Invalid salt_hex in [kdf]", "31 bytes, expected 32")},
      {"salt not a string", server_toml({.salt_hex = "0"}), report("Invalid salt_hex in [kdf]")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    if (c.file) dir.write("server.toml", *c.file);
    RunResult r = run_ctl({"verify-root", "-p", "no-such-mantra.txt"}, {.cwd = dir.path()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    if (c.exact) {
      EXPECT_EQ(r.err, c.err);
    } else {
      // Dropping the final newline leaves a prefix that ends in the four-space indent, just where
      // the parser's text begins.
      EXPECT_TRUE(r.err.starts_with(c.err.substr(0, c.err.size() - 1))) << r.err;
    }
    if (c.file) {
      // A refused file must be left unchanged too.
      EXPECT_EQ(dir.read("server.toml"), *c.file);
    }
  }
}

TEST(VerifyRoot, MantraErrorsComeAfterTheFileChecks) {
  TempDir dir;
  dir.write("server.toml", server_toml());
  // The same missing mantra file as above, now beside a valid server.toml, so this time the mantra
  // is what gets reported.
  RunResult missing = run_ctl({"verify-root", "-p", "no-such-mantra.txt"}, {.cwd = dir.path()});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, report("Failed to read mantra from no-such-mantra.txt", "No such file or directory (os error 2)"));
  // Trimming leaves nothing of this input, which must be an error and not a mismatch.
  RunResult empty = verify(dir, " \n", true);
  EXPECT_EQ(empty.status, 1);
  EXPECT_EQ(empty.out, "");
  EXPECT_EQ(empty.err, report("Mantra cannot be empty."));
}

// The real round trip, at the real costs: the mantra bootstrap was given
// verifies the file it wrote, another mantra does not.
TEST(VerifyRoot, VerifiesTheFileBootstrapWrote) {
  TempDir dir;
  dir.write("m.txt", "correct horse battery staple\n");
  RunResult boot = run_ctl({"bootstrap", "-l", "vpn.example.com:8443", "-p", "m.txt"}, {.cwd = dir.path()});
  ASSERT_EQ(boot.status, 0) << boot.err;
  // bootstrap read the mantra with a trailing newline, this run gets leading spaces and none; both
  // must trim to the same text.
  RunResult right = verify(dir, "  correct horse battery staple", true);
  EXPECT_EQ(right.status, 0) << right.err;
  EXPECT_EQ(right.out, kMatch);
  // One letter differs: "stable" for "staple".
  RunResult wrong = verify(dir, "correct horse battery stable", true);
  EXPECT_EQ(wrong.status, 1) << wrong.err;
  EXPECT_EQ(wrong.out, kNoMatch);
}

}  // namespace
}  // namespace corvane::testing
