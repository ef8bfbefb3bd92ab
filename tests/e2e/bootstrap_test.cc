// `bootstrap` as an operator runs it: the report, the file it writes, how it
// refuses, and how a replacement survives a failed write.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/process.h"
#include "tests/support/recorded_journal.h"
#include "tests/support/reference_ed25519.h"
#include "tests/support/temp_dir.h"

namespace corvane::testing {
namespace {

const char kMantra[] = "  correct horse battery staple  \n";

// An independent TOML reader: Python's tomllib prints each value as JSON,
// one "name<TAB>value" line each ("null" when the key is absent).
const char kReader[] = R"PY(
import json, sys, tomllib
with open(sys.argv[1], "rb") as f:
    d = tomllib.load(f)
s, k, n = d["server"], d["kdf"], d["network"]
out = {"top": sorted(d), "server": sorted(s)}
for key in ("listen_addr", "listen_port", "public_addr", "public_port", "keepalive_interval",
            "identity_key", "private_key"):
    out[key] = s.get(key)
for key in ("version", "algorithm", "m_cost", "t_cost", "p_cost", "salt_hex"):
    out["kdf." + key] = k.get(key)
for key in ("tun_name", "server_ip", "netmask", "mtu", "dns"):
    out["network." + key] = n.get(key)
for key, value in out.items():
    print(key + "\t" + json.dumps(value))
)PY";

std::map<std::string, std::string> read_toml(const std::string& path) {
  auto r = run_program("/usr/bin/env", {"python3", "-c", kReader, path});
  EXPECT_EQ(r.status, 0) << r.err;
  std::map<std::string, std::string> values;
  for (const auto& line : lines_of(r.out)) {
    size_t tab = line.find('\t');
    values[line.substr(0, tab)] = line.substr(tab + 1);
  }
  return values;
}

std::string quoted(const std::string& s) { return "\"" + s + "\""; }

bool is_hex64(const std::string& s) {
  return s.size() == 64 && s.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// Everything one successful run leaves behind, checked for what every run
// must satisfy; returns the values read back.
std::map<std::string, std::string> check_written(const std::string& path, const RunResult& r,
                                                 const std::string& endpoint, std::optional<int> public_port) {
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  auto out = lines_of(r.out);
  EXPECT_EQ(out.size(), public_port ? 5u : 4u) << r.out;
  if (out.size() < 4) return {};
  EXPECT_EQ(out[0], "\u2705 Generated server.toml (with [kdf] section)");
  const std::string prefix = "   Identity Key: ";
  EXPECT_TRUE(out[1].starts_with(prefix)) << out[1];
  const std::string reported = out[1].substr(std::min(prefix.size(), out[1].size()));
  EXPECT_TRUE(is_hex64(reported)) << out[1];
  EXPECT_EQ(out[2], "   Public Endpoint: " + endpoint);
  if (public_port && out.size() == 5) {
    EXPECT_EQ(out[3], "   Public Port: " + std::to_string(*public_port) + " (clients will connect to this port)");
  }
  EXPECT_EQ(out.back(), "   Salt: stored in server.toml [kdf] section");

  std::ifstream in(path, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto lines = lines_of(text);
  EXPECT_EQ(lines.size(), public_port ? 33u : 32u);
  EXPECT_TRUE(text.ends_with("\n# Peers configuration\n"));
  const size_t shift = public_port ? 1 : 0;
  if (lines.size() >= 13 + shift) {
    EXPECT_EQ(lines[12 + shift], "# Public Identity (Share this with clients): " + reported);
  }

  auto v = read_toml(path);
  const std::string seed = v["identity_key"].substr(1, 64);
  for (const char* key : {"identity_key", "private_key", "kdf.salt_hex"})
    EXPECT_TRUE(v[key].size() == 66 && is_hex64(v[key].substr(1, 64))) << key << " " << v[key];
  EXPECT_EQ(reference_ed25519_public_hex(seed), reported) << "line 13 and the report must show the seed's public key";
  EXPECT_NE(seed, reported);
  EXPECT_EQ(v["top"], R"(["kdf", "network", "server"])");
  EXPECT_EQ(v["listen_addr"], quoted("0.0.0.0"));
  EXPECT_EQ(v["keepalive_interval"], "30");
  EXPECT_EQ(v["public_port"], public_port ? std::to_string(*public_port) : "null");
  EXPECT_EQ(v["kdf.version"], "2");
  EXPECT_EQ(v["kdf.algorithm"], quoted("argon2id"));
  EXPECT_EQ(v["kdf.m_cost"], "262144");
  EXPECT_EQ(v["kdf.t_cost"], "3");
  EXPECT_EQ(v["kdf.p_cost"], "4");
  EXPECT_EQ(v["network.tun_name"], quoted("tun0"));
  EXPECT_EQ(v["network.server_ip"], quoted("10.10.0.1"));
  EXPECT_EQ(v["network.netmask"], quoted("255.255.255.0"));
  EXPECT_EQ(v["network.mtu"], "1300");
  EXPECT_EQ(v["network.dns"], R"(["1.1.1.1"])");
  v["reported"] = reported;
  return v;
}

TEST(Bootstrap, FreshFileThenForcedReplacementKeepsMode) {
  TempDir dir;
  auto first = run_ctl({"bootstrap", "-l", "203.0.113.5:8443", "-p", "-"}, {.cwd = dir.path(), .input = kMantra});
  auto a = check_written(dir.file("server.toml"), first, "203.0.113.5:8443", std::nullopt);
  EXPECT_EQ(a["listen_port"], "8443");
  EXPECT_EQ(a["public_addr"], quoted("203.0.113.5"));
  EXPECT_EQ(dir.mode("server.toml"), 0600);
  EXPECT_EQ(dir.entries(), (std::vector<std::string>{"server.toml", "server.toml.journal"}));

  // Without --force anything there blocks, after the mantra is read.
  const std::string before = dir.read("server.toml");
  auto blocked = run_ctl({"bootstrap", "-l", "h:1", "-p", "-"}, {.cwd = dir.path(), .input = kMantra});
  EXPECT_EQ(blocked.status, 1);
  EXPECT_EQ(blocked.out, "");
  EXPECT_EQ(blocked.err, "Error: server.toml already exists. Use --force to overwrite.\n");
  EXPECT_EQ(dir.read("server.toml"), before);

  // --force replaces it: same mantra, yet a new salt and so a new identity;
  // the mode the operator chose stays.
  ::chmod(dir.file("server.toml").c_str(), 0640);
  dir.write("mantra.txt", kMantra);
  auto second = run_ctl({"bootstrap", "--force", "-l", "vpn.example.com:+8443", "-p", "mantra.txt",
                         "--public-port", "443"},
                        {.cwd = dir.path()});
  auto b = check_written(dir.file("server.toml"), second, "vpn.example.com:+8443", 443);
  EXPECT_EQ(b["listen_port"], "8443");
  EXPECT_EQ(b["public_addr"], quoted("vpn.example.com"));
  EXPECT_EQ(dir.mode("server.toml"), 0640);
  EXPECT_EQ(dir.entries(), (std::vector<std::string>{"mantra.txt", "server.toml", "server.toml.journal"}));
  // The journal goes on past the replacement.
  expect_journal_of(dir, {"bootstrap: bootstrap", "bootstrap: bootstrap"});
  for (const char* key : {"identity_key", "private_key", "kdf.salt_hex", "reported"})
    EXPECT_NE(a[key], b[key]) << key;
}

TEST(Bootstrap, SymbolicLinksAreFollowed) {
  TempDir dir;
  std::filesystem::create_directory(dir.file("real"));
  dir.write("real/target.toml", "old text\n", 0644);
  ASSERT_EQ(::symlink("real/target.toml", dir.file("server.toml").c_str()), 0);

  // A link to a file counts as existing; with --force the target is replaced
  // (keeping its mode) and the link stays.
  auto blocked = run_ctl({"bootstrap", "-l", "h:1", "-p", "-"}, {.cwd = dir.path(), .input = kMantra});
  EXPECT_EQ(blocked.err, "Error: server.toml already exists. Use --force to overwrite.\n");
  auto r = run_ctl({"bootstrap", "--force", "-l", ":08443", "-p", "-", "--public-port", "0"},
                   {.cwd = dir.path(), .input = kMantra});
  auto v = check_written(dir.file("server.toml"), r, ":08443", 0);
  EXPECT_EQ(v["listen_port"], "8443");
  EXPECT_EQ(v["public_addr"], quoted(""));
  EXPECT_TRUE(std::filesystem::is_symlink(dir.file("server.toml")));
  EXPECT_EQ(std::filesystem::read_symlink(dir.file("server.toml")), "real/target.toml");
  EXPECT_EQ(dir.mode("real/target.toml"), 0644);
  EXPECT_EQ(dir.entries(), (std::vector<std::string>{"real", "server.toml"}));
  // The journal lies beside the file the link names.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.file("real")), {}), 2);
  EXPECT_EQ(dir.mode("real/target.toml.journal"), 0600);

  // A dangling link leaves the path free: the file is created where it
  // points, owner-only. A quote and a backslash in the host are escaped.
  TempDir other;
  std::filesystem::create_directory(other.file("real"));
  ASSERT_EQ(::symlink("real/new.toml", other.file("server.toml").c_str()), 0);
  const std::string endpoint = "my \"odd\\ host:0";
  auto d = run_ctl({"bootstrap", "-l", endpoint, "-p", "-"}, {.cwd = other.path(), .input = kMantra});
  auto w = check_written(other.file("server.toml"), d, endpoint, std::nullopt);
  EXPECT_EQ(w["public_addr"], R"("my \"odd\\ host")");
  EXPECT_EQ(w["listen_port"], "0");
  EXPECT_TRUE(std::filesystem::is_symlink(other.file("server.toml")));
  EXPECT_EQ(other.mode("real/new.toml"), 0600);
}

TEST(Bootstrap, FailedWriteLeavesTheOldFileAndNoStrayFile) {
  TempDir dir;
  const std::string old = "# hand-written\n[server]\nlisten_port = 1\n";
  dir.write("server.toml", old, 0640);
  // No file may grow beyond 0 bytes: the temporary file's write fails.
  auto r = run_ctl({"bootstrap", "--force", "-l", "h:8443", "-p", "-"},
                   {.cwd = dir.path(), .input = kMantra, .shell_prefix = "ulimit -f 0;"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  // The change's journal line is the first file it writes.
  EXPECT_EQ(r.err, "Error: Failed to write .server.toml.journal.staged\n\nCaused by:\n    File too large (os error 27)\n");
  EXPECT_EQ(dir.read("server.toml"), old);
  EXPECT_EQ(dir.mode("server.toml"), 0640);
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"server.toml"});
}

TEST(Bootstrap, DirectoryNamedServerToml) {
  TempDir dir;
  std::filesystem::create_directory(dir.file("server.toml"));
  auto blocked = run_ctl({"bootstrap", "-l", "h:1", "-p", "-"}, {.cwd = dir.path(), .input = kMantra});
  EXPECT_EQ(blocked.status, 1);
  EXPECT_EQ(blocked.err, "Error: server.toml already exists. Use --force to overwrite.\n");
  auto forced = run_ctl({"bootstrap", "--force", "-l", "h:1", "-p", "-"}, {.cwd = dir.path(), .input = kMantra});
  EXPECT_EQ(forced.status, 1);
  EXPECT_EQ(forced.out, "");
  EXPECT_EQ(forced.err, "Error: Refusing to write server.toml: it is a directory\n");
  EXPECT_TRUE(std::filesystem::is_directory(dir.file("server.toml")));
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"server.toml"});
}

// Failures that come before any derivation: each prints nothing on stdout,
// exits 1 and leaves the directory as it was.
TEST(Bootstrap, RefusalsBeforeAnyWork) {
  const std::string port_error = "Error: Invalid port number\n\nCaused by:\n    ";
  const struct {
    std::string endpoint;
    std::string input;
    std::string err;
  } cases[] = {
      {"203.0.113.5", kMantra, "Error: Invalid endpoint format. Expected HOST:PORT\n"},
      {"h:", kMantra, port_error + "cannot parse integer from empty string\n"},
      {"h:abc", kMantra, port_error + "invalid digit found in string\n"},
      {"h:-1", kMantra, port_error + "invalid digit found in string\n"},
      {"h:+", kMantra, port_error + "invalid digit found in string\n"},
      {"h: 8443", kMantra, port_error + "invalid digit found in string\n"},
      {"[2001:db8::1]:8443", kMantra, port_error + "invalid digit found in string\n"},
      {"h:65536", kMantra, port_error + "number too large to fit in target type\n"},
      // The mantra is read before the endpoint is looked at.
      {"h:abc", " \t\n", "Error: Mantra cannot be empty.\n"},
      // A control character in the host is refused before the mantra is read.
      {"bad\thost:8443", " \t\n", "Error: Endpoint host must not contain control characters\n"},
      {"bad\x7fhost:8443", kMantra, "Error: Endpoint host must not contain control characters\n"},
  };
  TempDir dir;
  for (const auto& c : cases) {
    auto r = run_ctl({"bootstrap", "-l", c.endpoint, "-p", "-"}, {.cwd = dir.path(), .input = c.input});
    EXPECT_EQ(r.status, 1) << c.endpoint;
    EXPECT_EQ(r.out, "") << c.endpoint;
    EXPECT_EQ(r.err, c.err) << c.endpoint;
  }
  EXPECT_TRUE(dir.entries().empty());

  // An empty mantra wins over an existing file; a control character in the
  // host wins over a missing mantra file.
  dir.write("server.toml", "keep\n");
  auto empty = run_ctl({"bootstrap", "-l", "h:1", "-p", "-"}, {.cwd = dir.path(), .input = "\n"});
  EXPECT_EQ(empty.err, "Error: Mantra cannot be empty.\n");
  auto control = run_ctl({"bootstrap", "-l", "a\nb:1", "-p", "missing.txt"}, {.cwd = dir.path()});
  EXPECT_EQ(control.err, "Error: Endpoint host must not contain control characters\n");
  EXPECT_EQ(dir.read("server.toml"), "keep\n");
}

}  // namespace
}  // namespace corvane::testing
