// The command grammar as an operator meets it: help, usage errors, statuses.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "tests/support/http_server.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace corvane::testing {
namespace {

// The order is part of the data: the help test searches for each name from the spot where the one
// before it was found, so these must stand in the order the help prints them. They are the first
// seven rows of the longer table in the summary test.
const char* kSubcommands[] = {"gen-root", "bootstrap", "add-client", "reload", "status", "peers", "push"};

// The same title line that a help request prints, but sent to standard error with a failing
// status, so a script that pipes standard output gets nothing when it forgot the arguments.
TEST(CliHelp, EmptyCommandLineShowsHelpOnStderrWithStatus2) {
  TempDir dir;
  auto r = run_ctl({}, {.cwd = dir.path()});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("Corvane Administration Tool"), std::string::npos);
}

TEST(CliHelp, HelpRequestsGoToStdoutWithStatus0) {
  TempDir dir;
  // Only the first element has to spell out its type. The braced lists after it convert to the
  // element type deduced from that one.
  for (auto args : {std::vector<std::string>{"--help"}, {"-h"}, {"help"}}) {
    auto r = run_ctl(args, {.cwd = dir.path()});
    EXPECT_EQ(r.status, 0) << args[0];
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find("Corvane Administration Tool"), std::string::npos);
    // The seven subcommands, in order, with their help texts.
    size_t pos = 0;
    for (const char* name : kSubcommands) {
      // The two spaces before the name and the one after it tie the match to a row of the list.
      // "status" also occurs in the summary "Show server status via internal API", but with a
      // single space before it, so the pattern "  status " passes over that text.
      size_t at = r.out.find(std::string("  ") + name + " ", pos);
      // Stops here when a name is missing, since carrying npos into the next search would make
      // each later name fail too and hide the one that matters.
      ASSERT_NE(at, std::string::npos) << name;
      pos = at;
    }
    EXPECT_NE(r.out.find("Push local server.toml to remote server"), std::string::npos);
  }
  // The three spellings share one directory, so a single look after the loop shows that none of
  // them left a file behind.
  EXPECT_TRUE(dir.entries().empty());
}

// Each subcommand's one-line summary, as the top-level help lists them in order.
TEST(CliHelp, TopLevelHelpListsEverySubcommandWithItsSummary) {
  // Compared as a whole and in order, so adding, dropping, moving or rewording a subcommand means
  // changing this table as well.
  const std::vector<std::pair<std::string, std::string>> want = {
      {"gen-root", "Generate a Root Identity Key from a passphrase"},
      {"bootstrap", "Initialize server configuration"},
      {"add-client", "Add a new client (Appends to server.toml)"},
      {"reload", "Reload server configuration via internal API"},
      {"status", "Show server status via internal API"},
      {"peers", "Show connected peers via internal API"},
      {"push", "Push local server.toml to remote server"},
      {"show-client", "Show the QR export payload of an enrolled client"},
      {"verify-root", "Check that a passphrase still gives the identity key in server.toml"},
      {"list-clients", "List the clients in server.toml"},
      {"disable-client", "Disable a client (Edits its entry in server.toml)"},
      {"enable-client", "Enable a client (Edits its entry in server.toml)"},
      {"remove-client", "Remove a client (Deletes its entry and its client config)"},
      {"rekey-client", "Give a client a new key (Edits its entry, rewrites its client config)"},
      {"rename-client", "Give a client a new peer ID (Edits its entry, renames its client config)"},
      {"check", "Check server.toml and the client files for problems"},
      {"refresh-clients", "Rewrite client configs that no longer match server.toml (server key, endpoint)"},
      {"set-endpoint", "Change where clients connect (Edits server.toml, refreshes every client config)"},
      {"rotate-root", "Replace the root identity from a passphrase (Keeps every peer, refreshes every client config)"},
      {"set-client", "Set a client's expiry or note (Edits its entry in server.toml)"},
      {"expire", "Disable every client whose expiry has passed (Edits server.toml)"},
      {"backup", "Write an encrypted backup of server.toml and the client configs"},
      {"backup-key", "Print the server's backup recipient, or with --identity its secret identity"},
      {"restore", "Restore server.toml and the client configs from a backup (Writes server.toml)"},
      {"history", "Show the changes recorded in server.toml.journal"},
      {"help", "Print this message or the help of the given subcommand(s)"},
  };
  TempDir dir;
  auto r = run_ctl({"--help"}, {.cwd = dir.path()});
  ASSERT_EQ(r.status, 0);
  std::vector<std::pair<std::string, std::string>> listed;
  bool listing = false;
  // A small state machine: the "Subcommands:" heading turns collecting on, and the first line that
  // is not indented by two spaces turns it off again. Indented lines of other sections, such as
  // options, are therefore not taken for subcommands.
  for (const auto& line : lines_of(r.out)) {
    if (line == "Subcommands:") {
      listing = true;
    } else if (listing && line.starts_with("  ")) {
      // For "  push  Push local" the name starts at index 2 and the next space is at 6, so the
      // name is the 4 characters from 2 and the summary starts at 8. A summary wrapped onto a
      // further indented line would come out as a row with an empty name and fail the comparison.
      const size_t name_end = line.find(' ', 2);
      const size_t summary = line.find_first_not_of(' ', name_end);
      // Catches a row that has a name but no summary. Without it the substr below would be called
      // with npos and throw instead of reporting the line.
      ASSERT_NE(summary, std::string::npos) << line;
      listed.emplace_back(line.substr(2, name_end - 2), line.substr(summary));
    } else {
      listing = false;
    }
  }
  EXPECT_EQ(listed, want);
}

// Looks for telling fragments rather than the full text, and asks once through the help subcommand
// and once through --help. That both ways print the same is checked for the listed subcommands
// further down.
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
  // One row or more for each kind of mistake: unknown words, missing or surplus arguments, a
  // missing required option, a value given to a flag, an option repeated. Port 65536 is one above
  // the largest a 16-bit port can hold. The last two rows are not UTF-8: C3 opens a two-byte
  // sequence that never continues, and FF cannot occur in UTF-8 at all.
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
    // The cases share their expectations, so the words are joined into the failure message to tell
    // which one broke.
    for (const auto& a : args) shown += a + " ";
    EXPECT_EQ(r.status, 2) << shown;
    EXPECT_EQ(r.out, "") << shown;
    EXPECT_NE(r.err.find("Run with --help for more information."), std::string::npos) << shown << r.err;
  }
  EXPECT_TRUE(dir.entries().empty());
}

TEST(CliHelp, HelpSubcommandPrintsWhatTheHelpOptionPrints) {
  TempDir dir;
  // The names come from the help output itself, not from kSubcommands, so a subcommand added later
  // is compared without touching this test.
  std::vector<std::string> names;
  bool listing = false;
  for (const auto& line : lines_of(run_ctl({"--help"}, {.cwd = dir.path()}).out)) {
    if (line == "Subcommands:")
      listing = true;
    else if (listing && line.starts_with("  ") && line[2] != ' ')
      names.push_back(line.substr(2, line.find(' ', 2) - 2));
  }
  // Guards against passing on nothing: if the list were no longer recognised, names would be empty
  // and the loop below would check no subcommand.
  ASSERT_GE(names.size(), 7u);
  std::vector<std::string> all_args = {"help"};
  std::string all;
  for (const auto& name : names) {
    // The list contains help itself, which is left out of the comparison, so what "help help"
    // prints is not settled here.
    if (name == "help") continue;
    auto option = run_ctl({name, "--help"}, {.cwd = dir.path()});
    auto sub = run_ctl({"help", name}, {.cwd = dir.path()});
    EXPECT_EQ(sub.status, 0) << name;
    EXPECT_EQ(sub.err, "") << name;
    EXPECT_EQ(sub.out, option.out) << name;
    // Needed beside the equality above, which two empty outputs would also satisfy.
    EXPECT_NE(sub.out.find("Usage: corvane-ctl " + name + " "), std::string::npos) << sub.out;
    all_args.push_back(name);
    // Joined without any separator, so the run that names several subcommands must print their
    // helps back to back, byte for byte.
    all += option.out;
  }
  // Several named: the help of each, in order.
  auto several = run_ctl(all_args, {.cwd = dir.path()});
  EXPECT_EQ(several.status, 0);
  EXPECT_EQ(several.out, all);
  EXPECT_TRUE(dir.entries().empty());
}

// Usage errors that run nothing: no file, no request, stdout empty.
TEST(CliUsage, ErrorsNameTheWordAtFault) {
  TempDir dir;
  // A listening server makes the url cases meaningful. If "--url=" were read as lacking its value
  // and took the next word, reload or push would run and its request would be recorded here.
  HttpServer server;
  const struct {
    std::vector<std::string> args;
    std::string first_line;
  } cases[] = {
      // A value joined by "=" is the value, also when empty.
      {{"reload", "--url=", server.url("/reload")},
       "The following argument was not expected: " + server.url("/reload")},
      {{"push", "--url=", server.url("/sync")}, "The following argument was not expected: " + server.url("/sync")},
      {{"bootstrap", "--listen=", "h:5", "-p", "m"}, "The following argument was not expected: h:5"},
      // A port is decimal digits.
      {{"bootstrap", "-l", "h:1", "-p", "m", "--public-port", "0x10"}, "Could not convert: --public-port = 0x10"},
      {{"bootstrap", "-l", "h:1", "-p", "m", "--public-port", "0X1F"}, "Could not convert: --public-port = 0X1F"},
      {{"bootstrap", "-l", "h:1", "-p", "m", "--public-port", " 5"}, "Could not convert: --public-port =  5"},
      {{"bootstrap", "-l", "h:1", "-p", "m", "--public-port", "\t5"}, "Could not convert: --public-port = \t5"},
      {{"bootstrap", "-l", "h:1", "-p", "m", "--public-port="}, "Could not convert: --public-port = "},
      {{"bootstrap", "-l", "h:1", "-p", "m", "--public-port", ""}, "Could not convert: --public-port = "},
      // An unknown option is named, not a missing argument it displaced.
      {{"--nosuch"}, "The following argument was not expected: --nosuch"},
      {{"gen-root", "-x", "m.txt"}, "The following argument was not expected: -x"},
      {{"gen-root", "-x"}, "The following argument was not expected: -x"},
      {{"add-client", "--bogus"}, "The following argument was not expected: --bogus"},
      {{"help", "add-client", "frobnicate"}, "the subcommand 'frobnicate' wasn't recognized"},
      // Words reach the terminal with their controls escaped, tabs as they are.
      {{"gen-root", "-x\x1b[31m"}, "The following argument was not expected: -x\\u001B[31m"},
      {{"bootstrap", "-l", "h:1", "-p", "m", "--public-port", "\t5\xC2\x85"},
       "Could not convert: --public-port = \t5\\u0085"},
      {{"add-client", "a", "--reload=\xE2\x80\xAE"}, "unexpected value '\\u202E' for '--reload' found; no more were expected"},
      {{"x\xE2\x81\xA7\n"}, "the subcommand 'x\\u2067\\n' wasn't recognized"},
      {{"help", "\x1b]0;t\x07"}, "the subcommand '\\u001B]0;t\\u0007' wasn't recognized"},
  };
  for (const auto& c : cases) {
    auto r = run_ctl(c.args, {.cwd = dir.path()});
    EXPECT_EQ(r.status, 2) << c.first_line;
    EXPECT_EQ(r.out, "") << c.first_line;
    // Standard error is compared whole, so neither a usage text nor a second complaint may appear
    // between the error line and the hint.
    EXPECT_EQ(r.err, c.first_line + "\nRun with --help for more information.\n");
  }
  // Checked once after the loop, as the server and the directory are shared by the cases.
  EXPECT_TRUE(server.requests().empty());
  EXPECT_TRUE(dir.entries().empty());
}

}  // namespace
}  // namespace corvane::testing
