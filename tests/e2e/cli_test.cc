// The command grammar as an operator meets it: help, usage errors, statuses.
#include <gtest/gtest.h>

#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace corvane::testing {
namespace {

const char* kSubcommands[] = {"gen-root", "bootstrap", "add-client", "reload", "status", "peers", "push"};

TEST(CliHelp, EmptyCommandLineShowsHelpOnStderrWithStatus2) {
  TempDir dir;
  auto r = run_ctl({}, {.cwd = dir.path()});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("Corvane Administration Tool"), std::string::npos);
}

TEST(CliHelp, HelpRequestsGoToStdoutWithStatus0) {
  TempDir dir;
  for (auto args : {std::vector<std::string>{"--help"}, {"-h"}, {"help"}}) {
    auto r = run_ctl(args, {.cwd = dir.path()});
    EXPECT_EQ(r.status, 0) << args[0];
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find("Corvane Administration Tool"), std::string::npos);
    // The seven subcommands, in order, with their help texts.
    size_t pos = 0;
    for (const char* name : kSubcommands) {
      size_t at = r.out.find(std::string("  ") + name + " ", pos);
      ASSERT_NE(at, std::string::npos) << name;
      pos = at;
    }
    EXPECT_NE(r.out.find("Push local server.toml to remote server"), std::string::npos);
  }
  EXPECT_TRUE(dir.entries().empty());
}

TEST(CliHelp, HelpOfOneSubcommand) {
  TempDir dir;
  auto r = run_ctl({"help", "add-client"}, {.cwd = dir.path()});
  EXPECT_EQ(r.status, 0);
  for (const char* text : {"Peer ID (e.g., alice-laptop)", "--reload", "--sync", "--control-url",
                           "http://127.0.0.1:3001", "Requested IP Address (Optional)"})
    EXPECT_NE(r.out.find(text), std::string::npos) << text;
  auto b = run_ctl({"bootstrap", "--help"}, {.cwd = dir.path()});
  EXPECT_EQ(b.status, 0);
  for (const char* text : {"-l,--listen", "ENDPOINT", ":8443). Sets listen_port and public_addr",
                           "-p,--passphrase", "MANTRA_FILE", "Force overwrite server.toml", "PUBLIC_PORT"})
    EXPECT_NE(b.out.find(text), std::string::npos) << text;
}

TEST(CliUsage, ErrorsExitWith2AndWriteOnlyStderr) {
  TempDir dir;
  const std::vector<std::vector<std::string>> cases = {
      {"frobnicate"},
      {"--verbose"},
      {"gen-root"},
      {"gen-root", "a", "b"},
      {"bootstrap", "-p", "m"},
      {"bootstrap", "-l", "h:1"},
      {"bootstrap", "-l"},
      {"bootstrap", "-l", "h:1", "-p", "m", "--force=yes"},
      {"bootstrap", "-l", "h:1", "-p", "m", "--force", "--force"},
      {"bootstrap", "-l", "h:1", "-p", "m", "--public-port", "65536"},
      {"bootstrap", "-l", "h:1", "-p", "m", "--public-port", "abc"},
      {"bootstrap", "-l", "h:1", "-p", "m", "--public-port", "-1"},
      {"add-client"},
      {"add-client", "a", "--reload=true"},
      {"add-client", "a", "--sync=1"},
      {"add-client", "a", "--ip"},
      {"add-client", "a", "--bogus"},
      {"reload", "--url", "a", "--url", "b"},
      {"status", "extra"},
      {"help", "frobnicate"},
      {"add-client", "caf\xC3"},
      {"gen-root", "\xFF"},
  };
  for (const auto& args : cases) {
    auto r = run_ctl(args, {.cwd = dir.path()});
    std::string shown;
    for (const auto& a : args) shown += a + " ";
    EXPECT_EQ(r.status, 2) << shown;
    EXPECT_EQ(r.out, "") << shown;
    EXPECT_NE(r.err.find("Run with --help for more information."), std::string::npos) << shown << r.err;
  }
  EXPECT_TRUE(dir.entries().empty());
}

}  // namespace
}  // namespace corvane::testing
