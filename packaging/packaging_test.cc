// The manual page and the completions against the binary's own help, the
// layout `cmake --install` produces, and the Debian package cpack builds.
#include <dlfcn.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "corvane-ctl/http_module/http_module.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace corvane::testing {
namespace {

namespace fs = std::filesystem;

std::string packaging_file(const std::string& name) { return std::string(CORVANE_PACKAGING_DIR) + "/" + name; }

std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in) << path;
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::vector<std::string> words_of(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> words;
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

// What the binary's help says: its subcommands, in order, and for each the
// option names ("-l", "--listen", ...) and positional value names.
struct Grammar {
  std::vector<std::string> subcommands;
  std::set<std::string> top_options;  // those before the subcommand
  std::map<std::string, std::set<std::string>> options;
  std::map<std::string, std::set<std::string>> positionals;
};

// The lines of a help section ("Options:", ...) up to the next empty line.
std::vector<std::string> section(const std::string& help, const std::string& heading) {
  std::vector<std::string> lines = lines_of(help), body;
  auto at = std::find(lines.begin(), lines.end(), heading);
  if (at == lines.end()) return body;
  for (++at; at != lines.end() && !at->empty(); ++at) body.push_back(*at);
  return body;
}

const Grammar& grammar() {
  static const Grammar g = [] {
    Grammar g;
    RunResult top = run_ctl({"--help"});
    EXPECT_EQ(top.status, 0);
    for (const auto& line : section(top.out, "Subcommands:"))
      if (line.starts_with("  ") && line[2] != ' ') g.subcommands.push_back(words_of(line)[0]);
    for (const auto& line : section(top.out, "Options:")) {
      if (!line.starts_with("  -")) continue;
      std::istringstream names(words_of(line)[0]);
      for (std::string name; std::getline(names, name, ',');) g.top_options.insert(name);
    }
    for (const auto& sub : g.subcommands) {
      RunResult r = run_ctl({"help", sub});
      EXPECT_EQ(r.status, 0) << sub;
      for (const auto& line : section(r.out, "Options:")) {
        if (!line.starts_with("  -")) continue;  // a help text continued
        std::istringstream names(words_of(line)[0]);
        for (std::string name; std::getline(names, name, ',');) g.options[sub].insert(name);
      }
      for (const auto& line : section(r.out, "Positionals:"))
        if (line.starts_with("  ") && line[2] != ' ') g.positionals[sub].insert(words_of(line)[1]);
    }
    return g;
  }();
  return g;
}

// `name` stands in `text` as a word of its own (not inside a longer option).
bool has_word(const std::string& text, const std::string& name) {
  auto word_char = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_'; };
  for (size_t at = text.find(name); at != std::string::npos; at = text.find(name, at + 1)) {
    bool starts = at == 0 || !word_char(text[at - 1]) || (name[0] == '-' && text[at - 1] != '-');
    bool ends = at + name.size() == text.size() || !word_char(text[at + name.size()]);
    if (starts && ends) return true;
  }
  return false;
}

TEST(Grammar, HelpListsTheSubcommandsWithTheirOptions) {
  // Guards the parsing of help the other tests rely on.
  const Grammar& g = grammar();
  ASSERT_GE(g.subcommands.size(), 8u);
  EXPECT_EQ(g.subcommands.front(), "gen-root");
  EXPECT_EQ(g.options.at("bootstrap"),
            (std::set<std::string>{"-h", "--help", "-l", "--listen", "-p", "--passphrase", "--force", "--public-port"}));
  EXPECT_EQ(g.positionals.at("add-client"), std::set<std::string>{"PEER_ID"});
  EXPECT_EQ(g.top_options, (std::set<std::string>{"-h", "--help", "-C"}));
}

// The manual page without font escapes, "\-" read as "-".
std::string man_text() {
  std::string text = read_all(packaging_file("corvane-ctl.1")), plain;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text.compare(i, 2, "\\-") == 0) {
      plain += '-';
      ++i;
    } else if (text.compare(i, 2, "\\f") == 0 && i + 2 < text.size()) {
      i += 2;
    } else {
      plain += text[i];
    }
  }
  return plain;
}

TEST(ManPage, DocumentsEverySubcommandTheBinaryHasWithEachOption) {
  const Grammar& g = grammar();
  const std::string man = man_text();
  const size_t commands = man.find("\n.SH COMMANDS\n");
  ASSERT_NE(commands, std::string::npos);
  const size_t commands_end = man.find("\n.SH ", commands + 1);

  // One .SS subsection per subcommand, named first on its heading line.
  std::map<std::string, std::string> subsections;
  std::vector<std::string> order;
  for (size_t at = man.find("\n.SS ", commands); at < commands_end; ) {
    size_t next = std::min(man.find("\n.SS ", at + 1), commands_end);
    std::string body = man.substr(at + 5, next - at - 5);
    std::string name = words_of(body)[0];
    order.push_back(name);
    subsections[name] = body;
    at = next;
  }
  EXPECT_EQ(order, g.subcommands) << "the COMMANDS section must list the subcommands of --help, in its order";

  for (const auto& sub : g.subcommands) {
    SCOPED_TRACE(sub);
    // The tagged items (".TP" and the line after it) of the subsection: each
    // option and positional has one of its own.
    std::string items;
    std::vector<std::string> body = lines_of(subsections[sub]);
    for (size_t i = 0; i + 1 < body.size(); ++i)
      if (body[i] == ".TP") items += body[i + 1] + "\n";
    for (const auto& option : g.options.at(sub)) {
      if (option == "-h" || option == "--help") continue;  // documented once, under OPTIONS
      EXPECT_TRUE(has_word(items, option)) << option;
    }
    if (sub == "help" || !g.positionals.contains(sub)) continue;
    for (const auto& value : g.positionals.at(sub)) EXPECT_TRUE(has_word(items, value)) << value;
  }
  for (const char* part : {"\n.SH OPTIONS\n", "\n.SH FILES\n", "\n.SH EXIT STATUS\n"})
    EXPECT_NE(man.find(part), std::string::npos) << part;
  const std::string options = man.substr(man.find("\n.SH OPTIONS\n"));
  for (const auto& option : g.top_options)
    EXPECT_TRUE(has_word(options.substr(0, options.find("\n.SH ", 1)), option)) << option;
  const std::string files = man.substr(man.find("\n.SH FILES\n"));
  for (const char* file : {"server.toml", "PEER_ID", ".client.toml"}) EXPECT_NE(files.find(file), std::string::npos);
  const std::string statuses = man.substr(man.find("\n.SH EXIT STATUS\n"));
  for (const char* status : {"\n.B 0\n", "\n.B 1\n", "\n.B 2\n", "\n.B 101\n"})
    EXPECT_NE(statuses.find(status), std::string::npos) << status;
}

TEST(ManPage, FormatsWithoutWarnings) {
  RunResult r = run_program("/usr/bin/env", {"groff", "-man", "-Tutf8", "-ww", "-z", packaging_file("corvane-ctl.1")},
                            {.env = {"LC_ALL=C.UTF-8"}});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
}

std::set<std::string> lines_set(const std::string& text) {
  std::set<std::string> set;
  for (const auto& line : lines_of(text)) set.insert(line.substr(0, line.find('\t')));
  return set;
}

// What the first word may be: a subcommand or an option before one.
std::set<std::string> first_words(const Grammar& g) {
  std::set<std::string> set(g.subcommands.begin(), g.subcommands.end());
  set.insert(g.top_options.begin(), g.top_options.end());
  return set;
}

// Candidates bash offers for the words typed so far (the last one being
// completed), from the completion script alone.
std::set<std::string> bash_candidates(const std::vector<std::string>& words) {
  std::string script = "source \"$1\"; shift; COMP_WORDS=(\"$@\"); COMP_CWORD=$(($# - 1)); _corvane_ctl; "
                       "printf '%s\\n' \"${COMPREPLY[@]}\"";
  std::vector<std::string> args = {"--norc", "-c", script, "bash", packaging_file("completions/corvane-ctl.bash")};
  args.insert(args.end(), words.begin(), words.end());
  RunResult r = run_program("/bin/bash", args);
  EXPECT_EQ(r.status, 0) << r.err;
  std::set<std::string> set = lines_set(r.out);
  set.erase("");
  return set;
}

TEST(Completions, BashOffersEverySubcommandAndEachOneItsOptions) {
  const Grammar& g = grammar();
  EXPECT_EQ(bash_candidates({"corvane-ctl", ""}), first_words(g));
  EXPECT_EQ(bash_candidates({"corvane-ctl", "-C", "/tmp", ""}), first_words(g));
  EXPECT_EQ(bash_candidates({"corvane-ctl", "help", ""}),
            std::set<std::string>(g.subcommands.begin(), g.subcommands.end()));
  for (const auto& sub : g.subcommands) {
    if (sub == "help") continue;  // completes subcommand names, checked above
    EXPECT_EQ(bash_candidates({"corvane-ctl", sub, "-"}), g.options.at(sub)) << sub;
    // Options already given do not change what the subcommand is.
    EXPECT_EQ(bash_candidates({"corvane-ctl", sub, "--x", "-"}), g.options.at(sub)) << sub;
    EXPECT_EQ(bash_candidates({"corvane-ctl", "-C", "dir", sub, "-"}), g.options.at(sub)) << sub;
  }
}

// The subcommands that take a PEER_ID first (rename-client a NEW_ID after it,
// history none before it).
const char* const kPeerIdCommands[] = {"show-client",  "disable-client", "enable-client", "remove-client",
                                       "rekey-client", "rename-client",  "history"};

// A server.toml as written by hand: peer ids in both kinds of string, CRLF
// line ends, one id twice, a commented-out one, and an id with an escape
// that a text read cannot decode (left out rather than shown wrong).
const std::string kPeerIdsToml =
    "[server]\r\nlisten_port = 8443\r\n\r\n[[peers]]\r\n# peer_id = \"old\"\r\npeer_id = \"alice-laptop\"\r\n"
    "public_key = \"k\"\r\n\r\n[[peers]]\r\n  peer_id='bob'\r\n\r\n[[peers]]\r\npeer_id = \"alice-laptop\"\r\n"
    "\r\n[[peers]]\r\npeer_id = \"e\\u0073c\"\r\n";
const std::set<std::string> kPeerIds = {"alice-laptop", "bob"};

// server.toml in a subdirectory "srv", beside a client file server.toml
// does not name, and another server.toml in the directory itself.
struct PeerIdFixture {
  TempDir dir;
  PeerIdFixture() {
    ::mkdir(dir.file("srv").c_str(), 0755);
    dir.write("srv/server.toml", kPeerIdsToml);
    dir.write("srv/carol.client.toml", "");
    dir.write("server.toml", "[[peers]]\npeer_id = \"here\"\n");
    // Places where nothing can be read: a directory and a file of bytes.
    ::mkdir(dir.file("dir").c_str(), 0755);
    ::mkdir(dir.file("dir/server.toml").c_str(), 0755);
    ::mkdir(dir.file("bin").c_str(), 0755);
    dir.write("bin/server.toml", std::string("\0\xff\xfe[[peers]\n", 12));
  }
};

std::set<std::string> bash_candidates_in(const std::string& cwd, const std::vector<std::string>& words) {
  std::string script = "source \"$1\"; shift; COMP_WORDS=(\"$@\"); COMP_CWORD=$(($# - 1)); _corvane_ctl; "
                       "printf '%s\\n' \"${COMPREPLY[@]}\"";
  std::vector<std::string> args = {"--norc", "-c", script, "bash", packaging_file("completions/corvane-ctl.bash")};
  args.insert(args.end(), words.begin(), words.end());
  RunResult r = run_program("/bin/bash", args, {.cwd = cwd});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  std::set<std::string> set = lines_set(r.out);
  set.erase("");
  return set;
}

TEST(Completions, BashCompletesPeerIdsFromServerTomlOfTheDirectoryOfMinusC) {
  PeerIdFixture f;
  for (const char* sub : kPeerIdCommands) {
    SCOPED_TRACE(sub);
    EXPECT_EQ(bash_candidates_in(f.dir.path(), {"corvane-ctl", "-C", "srv", sub, ""}), kPeerIds);
    EXPECT_EQ(bash_candidates_in(f.dir.path(), {"corvane-ctl", "-C", f.dir.file("srv"), sub, "--ip", "x", "a"}),
              std::set<std::string>{"alice-laptop"});
    EXPECT_EQ(bash_candidates_in(f.dir.file("srv"), {"corvane-ctl", sub, ""}), kPeerIds);
    EXPECT_EQ(bash_candidates_in(f.dir.path(), {"corvane-ctl", sub, ""}), std::set<std::string>{"here"});
    // Only the first argument is a peer id.
    EXPECT_EQ(bash_candidates_in(f.dir.path(), {"corvane-ctl", "-C", "srv", sub, "bob", ""}),
              std::set<std::string>{});
  }
  for (const char* where : {"nowhere", "dir", "bin"})
    EXPECT_EQ(bash_candidates_in(f.dir.path(), {"corvane-ctl", "-C", where, "show-client", ""}),
              std::set<std::string>{})
        << where;
}

// An id may hold white space and shell syntax (add-client takes any): bash
// inserts what it is offered as it stands, so each is offered quoted.
TEST(Completions, BashOffersPeerIdsQuotedForTheShell) {
  TempDir dir;
  dir.write("server.toml",
            "[[peers]]\npeer_id = \"$(touch x)\"\n\n[[peers]]\npeer_id = \"lab laptop\"\n\n[[peers]]\n"
            "peer_id = \"it's;`ls`\"\n");
  EXPECT_EQ(bash_candidates_in(dir.path(), {"corvane-ctl", "show-client", ""}),
            (std::set<std::string>{"\\$\\(touch\\ x\\)", "lab\\ laptop", "it\\'s\\;\\`ls\\`"}));
  EXPECT_EQ(bash_candidates_in(dir.path(), {"corvane-ctl", "show-client", "lab"}),
            std::set<std::string>{"lab\\ laptop"});
  EXPECT_EQ(bash_candidates_in(dir.path(), {"corvane-ctl", "show-client", "lab\\ l"}),
            std::set<std::string>{"lab\\ laptop"});
  // Each candidate, read back by the shell, is the id as one word, and
  // nothing in it ran.
  for (const std::string& word : bash_candidates_in(dir.path(), {"corvane-ctl", "show-client", ""})) {
    RunResult r = run_program("/bin/bash", {"--norc", "-c", "eval \"set -- $1\"; printf '%s|%s' $# \"$1\"", "bash", word},
                              {.cwd = dir.path()});
    EXPECT_TRUE(r.out == "1|$(touch x)" || r.out == "1|lab laptop" || r.out == "1|it's;`ls`") << word << " " << r.out;
  }
  EXPECT_FALSE(dir.exists("x"));
}

std::set<std::string> fish_candidates(const std::string& line, const std::string& cwd = ".") {
  RunResult r = run_program("/usr/bin/env", {"fish", "--no-config", "-c", "source $argv[1]; complete -C $argv[2]",
                                             packaging_file("completions/corvane-ctl.fish"), line},
                            {.cwd = cwd});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  return lines_set(r.out);
}

TEST(Completions, FishOffersEverySubcommandAndEachOneItsOptions) {
  const Grammar& g = grammar();
  EXPECT_EQ(fish_candidates("corvane-ctl "), std::set<std::string>(g.subcommands.begin(), g.subcommands.end()));
  EXPECT_EQ(fish_candidates("corvane-ctl -"), g.top_options);
  for (const auto& sub : g.subcommands) {
    EXPECT_EQ(fish_candidates("corvane-ctl " + sub + " -"), g.options.at(sub)) << sub;
    EXPECT_EQ(fish_candidates("corvane-ctl -C /tmp " + sub + " -"), g.options.at(sub)) << sub;
  }
}

TEST(Completions, FishCompletesPeerIdsFromServerTomlOfTheDirectoryOfMinusC) {
  PeerIdFixture f;
  for (const std::string sub : kPeerIdCommands) {
    SCOPED_TRACE(sub);
    EXPECT_EQ(fish_candidates("corvane-ctl -C srv " + sub + " ", f.dir.path()), kPeerIds);
    EXPECT_EQ(fish_candidates("corvane-ctl -C " + f.dir.file("srv") + " " + sub + " --ip x a", f.dir.path()),
              std::set<std::string>{"alice-laptop"});
    EXPECT_EQ(fish_candidates("corvane-ctl " + sub + " ", f.dir.file("srv")), kPeerIds);
    EXPECT_EQ(fish_candidates("corvane-ctl " + sub + " h", f.dir.path()), std::set<std::string>{"here"});
    EXPECT_EQ(fish_candidates("corvane-ctl -C srv " + sub + " bob ", f.dir.path()), std::set<std::string>{});
  }
  for (const std::string where : {"nowhere", "dir", "bin"})
    EXPECT_EQ(fish_candidates("corvane-ctl -C " + where + " show-client ", f.dir.path()), std::set<std::string>{})
        << where;
}

// The zsh function that lists peer ids, run on its own: the completion
// system's _describe is replaced by one that prints what it is given.
std::set<std::string> zsh_peer_ids(const std::string& cwd, const std::string& buffer) {
  const std::string script =
      "_arguments() { return 1 }; source $1; _describe() { print -rl -- ${(P)${@[-1]}} }; "
      "LBUFFER=$2; _corvane-ctl_peer_ids";
  RunResult r = run_program("/usr/bin/env", {"zsh", "-f", "-c", script, "zsh",
                                             packaging_file("completions/_corvane-ctl"), buffer},
                            {.cwd = cwd});
  EXPECT_EQ(r.err, "");
  return lines_set(r.out);
}

TEST(Completions, ZshCompletesPeerIdsFromServerTomlOfTheDirectoryOfMinusC) {
  PeerIdFixture f;
  EXPECT_EQ(zsh_peer_ids(f.dir.path(), "corvane-ctl -C srv show-client "), kPeerIds);
  EXPECT_EQ(zsh_peer_ids(f.dir.path(), "corvane-ctl -C '" + f.dir.file("srv") + "' rename-client "), kPeerIds);
  EXPECT_EQ(zsh_peer_ids(f.dir.file("srv"), "corvane-ctl remove-client "), kPeerIds);
  EXPECT_EQ(zsh_peer_ids(f.dir.path(), "corvane-ctl rekey-client "), std::set<std::string>{"here"});
  for (const std::string where : {"nowhere", "dir", "bin"})
    EXPECT_EQ(zsh_peer_ids(f.dir.path(), "corvane-ctl -C " + where + " show-client "), std::set<std::string>{})
        << where;
}

TEST(Completions, ZshParsesAndNamesEverySubcommandWithItsOptions) {
  const std::string path = packaging_file("completions/_corvane-ctl");
  RunResult syntax = run_program("/usr/bin/env", {"zsh", "-n", path});
  EXPECT_EQ(syntax.status, 0) << syntax.err;
  const std::string text = read_all(path);
  EXPECT_TRUE(text.starts_with("#compdef corvane-ctl\n"));
  const Grammar& g = grammar();
  for (const auto& sub : g.subcommands) {
    SCOPED_TRACE(sub);
    EXPECT_NE(text.find("'" + sub + ":"), std::string::npos) << "not in the subcommand list";
    if (sub == "help") continue;
    // The case branch whose pattern ("a | b)") names the subcommand, up to its ";;".
    std::string branch;
    size_t line_start = 0;
    for (const auto& line : lines_of(text)) {
      std::string label = words_of(line).empty() ? "" : line.substr(line.find_first_not_of(' '));
      if (branch.empty() && label.ends_with(")") && label.find_first_of("'(") == std::string::npos) {
        std::istringstream patterns(label.substr(0, label.size() - 1));
        for (std::string pattern; std::getline(patterns, pattern, '|');)
          if (words_of(pattern) == std::vector<std::string>{sub})
            branch = text.substr(line_start, text.find(";;", line_start) - line_start);
      }
      line_start += line.size() + 1;
    }
    ASSERT_FALSE(branch.empty());
    if (std::find(std::begin(kPeerIdCommands), std::end(kPeerIdCommands), sub) != std::end(kPeerIdCommands)) {
      EXPECT_NE(branch.find("'1:peer id:_corvane-ctl_peer_ids'"), std::string::npos);
    }
    for (const auto& option : g.options.at(sub)) {
      if (option == "-h" || option == "--help")
        EXPECT_NE(branch.find("$help"), std::string::npos);
      else
        EXPECT_TRUE(has_word(branch, option) || branch.find(option + "+") != std::string::npos ||
                    branch.find(option + "=") != std::string::npos || branch.find(option + "[") != std::string::npos)
            << option;
    }
  }
}

// --- Installation -----------------------------------------------------------

bool is_executable_file(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0111) == 0111;
}

TEST(Install, PutsEveryFileInItsStandardPlace) {
  TempDir dest;
  RunResult r = run_program(CORVANE_CMAKE, {"--install", CORVANE_BUILD_DIR}, {.env = {"DESTDIR=" + dest.path()}});
  ASSERT_EQ(r.status, 0) << r.out << r.err;

  const std::string root = dest.path();
  const std::string binary = root + CORVANE_INSTALL_BINDIR + "/corvane-ctl";
  const std::string module = root + CORVANE_INSTALL_MODULE;
  EXPECT_TRUE(is_executable_file(binary)) << binary;
  EXPECT_TRUE(fs::is_regular_file(module)) << module;
  const std::string data = root + CORVANE_INSTALL_DATADIR;
  const std::pair<std::string, std::string> copies[] = {
      {data + "/bash-completion/completions/corvane-ctl", "completions/corvane-ctl.bash"},
      {data + "/zsh/vendor-completions/_corvane-ctl", "completions/_corvane-ctl"},
      {data + "/fish/vendor_completions.d/corvane-ctl.fish", "completions/corvane-ctl.fish"},
  };
  for (const auto& [installed, source] : copies) {
    ASSERT_TRUE(fs::is_regular_file(installed)) << installed;
    EXPECT_EQ(read_all(installed), read_all(packaging_file(source))) << installed;
  }

  // Compressed as Debian wants it, the same text inside.
  const std::string manual = root + CORVANE_INSTALL_MANDIR + "/man1/corvane-ctl.1.gz";
  RunResult unzipped = run_program("/usr/bin/env", {"gzip", "-dc", manual});
  ASSERT_EQ(unzipped.status, 0) << unzipped.err;
  EXPECT_EQ(unzipped.out, read_all(packaging_file("corvane-ctl.1")));
  const std::string docs = root + CORVANE_INSTALL_DOCDIR;
  // The copyright file names the licence whose text LICENSE holds.
  const std::string copyright = read_all(docs + "/copyright");
  EXPECT_NE(copyright.find("Copyright: 2026 The corvane-ctl authors\nLicense: Apache-2.0\n"), std::string::npos);
  EXPECT_NE(copyright.find("/usr/share/common-licenses/Apache-2.0"), std::string::npos);
  EXPECT_EQ(read_all(CORVANE_LICENSE), read_all("/usr/share/common-licenses/Apache-2.0"));
  RunResult changelog = run_program("/usr/bin/env", {"gzip", "-dc", docs + "/changelog.gz"});
  ASSERT_EQ(changelog.status, 0) << changelog.err;
  EXPECT_TRUE(changelog.out.starts_with("corvane-ctl (")) << changelog.out;

  // The expiry and backup timers, their services running the installed binary.
  const std::string units = root + CORVANE_INSTALL_UNITDIR;
  for (const std::string unit : {"corvane-ctl-expire@", "corvane-ctl-backup@"}) {
    EXPECT_EQ(read_all(units + "/" + unit + ".timer"), read_all(packaging_file("systemd/" + unit + ".timer")));
    std::string service = read_all(packaging_file("systemd/" + unit + ".service.in"));
    service.replace(service.find("@CORVANE_CTL_INSTALLED@"), 23, std::string(CORVANE_INSTALL_BINDIR) + "/corvane-ctl");
    EXPECT_EQ(read_all(units + "/" + unit + ".service"), service);
  }

  // Nothing else is installed: no tests, no static libraries, no headers.
  std::set<std::string> want = {binary, module, manual, docs + "/copyright", docs + "/changelog.gz",
                                units + "/corvane-ctl-expire@.service", units + "/corvane-ctl-expire@.timer",
                                units + "/corvane-ctl-backup@.service", units + "/corvane-ctl-backup@.timer"};
  for (const auto& copy : copies) want.insert(copy.first);
  std::set<std::string> all;
  for (const auto& entry : fs::recursive_directory_iterator(root))
    if (!entry.is_directory()) all.insert(entry.path().string());
  EXPECT_EQ(all, want);

  // The installed program runs from its new place.
  RunResult built = run_program(CORVANE_CTL_BUILT, {"--help"});
  RunResult installed = run_program(binary, {"--help"});
  EXPECT_EQ(installed.status, 0) << installed.err;
  EXPECT_EQ(installed.out, built.out);
}

// The installed units as systemd reads them: the service runs the
// installed binary in the instance's directory, hourly and after a missed
// run, and systemd-analyze finds nothing wrong with either.
TEST(Install, TheExpiryTimerAndServiceVerify) {
  TempDir dest;
  RunResult r = run_program(CORVANE_CMAKE, {"--install", CORVANE_BUILD_DIR}, {.env = {"DESTDIR=" + dest.path()}});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const std::string units = dest.path() + CORVANE_INSTALL_UNITDIR;
  const std::string installed_binary = std::string(CORVANE_INSTALL_BINDIR) + "/corvane-ctl";
  std::string service = read_all(units + "/corvane-ctl-expire@.service");
  const std::string timer = read_all(units + "/corvane-ctl-expire@.timer");
  const std::vector<std::string> service_lines = lines_of(service), timer_lines = lines_of(timer);
  for (const std::string& line : std::vector<std::string>{"[Service]", "Type=oneshot",
                                                          "ExecStart=" + installed_binary + " -C /%I expire --reload"})
    EXPECT_EQ(std::count(service_lines.begin(), service_lines.end(), line), 1) << line;
  for (const std::string line : {"[Timer]", "OnCalendar=hourly", "Persistent=true", "WantedBy=timers.target"})
    EXPECT_EQ(std::count(timer_lines.begin(), timer_lines.end(), line), 1) << line;

  if (!fs::exists("/usr/bin/systemd-analyze")) GTEST_SKIP() << "systemd-analyze is not installed";
  // systemd-analyze wants the command to exist: the binary under DESTDIR
  // stands in for the one it will be, in a copy of the units.
  TempDir copy;
  service.replace(service.find(installed_binary), installed_binary.size(), dest.path() + installed_binary);
  copy.write("corvane-ctl-expire@.service", service);
  copy.write("corvane-ctl-expire@.timer", timer);
  RunResult verify = run_program("/usr/bin/systemd-analyze",
                                 {"verify", "--man=no", copy.file("corvane-ctl-expire@.service"),
                                  copy.file("corvane-ctl-expire@.timer")});
  EXPECT_EQ(verify.status, 0) << verify.out << verify.err;
  EXPECT_EQ(verify.err, "");
  // It does find a fault: a timer without a time.
  copy.write("corvane-ctl-expire@.timer", "[Timer]\nOnCalendar=hourlyy\n");
  RunResult broken = run_program("/usr/bin/systemd-analyze", {"verify", "--man=no", copy.file("corvane-ctl-expire@.timer")});
  EXPECT_NE(broken.status, 0);
}

// The daily backup: into one directory per instance, made 0700 by the
// unit, keeping 14; systemd-analyze finds nothing wrong with it.
TEST(Install, TheBackupTimerAndServiceVerify) {
  TempDir dest;
  RunResult r = run_program(CORVANE_CMAKE, {"--install", CORVANE_BUILD_DIR}, {.env = {"DESTDIR=" + dest.path()}});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const std::string units = dest.path() + CORVANE_INSTALL_UNITDIR;
  const std::string installed_binary = std::string(CORVANE_INSTALL_BINDIR) + "/corvane-ctl";
  std::string service = read_all(units + "/corvane-ctl-backup@.service");
  const std::string timer = read_all(units + "/corvane-ctl-backup@.timer");
  const std::vector<std::string> service_lines = lines_of(service), timer_lines = lines_of(timer);
  for (const std::string& line : std::vector<std::string>{
           "[Service]", "Type=oneshot", "ExecStartPre=/usr/bin/install -d -m 0700 /var/backups/corvane-ctl/%i",
           "ExecStart=" + installed_binary + " -C /%I backup -o /var/backups/corvane-ctl/%i/ --keep 14"})
    EXPECT_EQ(std::count(service_lines.begin(), service_lines.end(), line), 1) << line;
  for (const std::string line : {"[Timer]", "OnCalendar=daily", "Persistent=true", "WantedBy=timers.target"})
    EXPECT_EQ(std::count(timer_lines.begin(), timer_lines.end(), line), 1) << line;

  if (!fs::exists("/usr/bin/systemd-analyze")) GTEST_SKIP() << "systemd-analyze is not installed";
  TempDir copy;
  service.replace(service.find(installed_binary), installed_binary.size(), dest.path() + installed_binary);
  copy.write("corvane-ctl-backup@.service", service);
  copy.write("corvane-ctl-backup@.timer", timer);
  RunResult verify = run_program("/usr/bin/systemd-analyze",
                                 {"verify", "--man=no", copy.file("corvane-ctl-backup@.service"),
                                  copy.file("corvane-ctl-backup@.timer")});
  EXPECT_EQ(verify.status, 0) << verify.out << verify.err;
  EXPECT_EQ(verify.err, "");
}

TEST(Install, TheInstalledProgramLooksForItsModuleWhereInstallPutsIt) {
  TempDir dest;
  RunResult r = run_program(CORVANE_CMAKE, {"--install", CORVANE_BUILD_DIR}, {.env = {"DESTDIR=" + dest.path()}});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const std::string binary = dest.path() + CORVANE_INSTALL_BINDIR + "/corvane-ctl";
  const std::string module = dest.path() + CORVANE_INSTALL_MODULE;

  // The installed module is a module of this program.
  void* handle = ::dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(handle, nullptr) << ::dlerror();
  EXPECT_NE(::dlsym(handle, CORVANE_HTTP_ENTRY_SYMBOL), nullptr);
  ::dlclose(handle);

  // Under DESTDIR the program cannot find it: its fallback is the absolute
  // path of the real installation. That path is the one install used.
  const std::string text = read_all(binary);
  EXPECT_NE(text.find(std::string(CORVANE_INSTALL_MODULE) + '\0'), std::string::npos);
  RunResult run = run_program(binary, {"reload", "--url", "http://127.0.0.1:1/"});
  if (fs::exists(CORVANE_INSTALL_MODULE)) {
    EXPECT_EQ(run.status, 0) << run.err;  // a real installation answers
  } else {
    EXPECT_EQ(run.status, 101);
    EXPECT_NE(run.err.find(std::string(CORVANE_INSTALL_MODULE) + ": cannot open"), std::string::npos) << run.err;
  }

  // Beside the binary, as in the build tree, the module is found.
  fs::copy_file(module, dest.path() + CORVANE_INSTALL_BINDIR + "/" + fs::path(module).filename().string());
  RunResult beside = run_program(binary, {"reload", "--url", "http://127.0.0.1:1/"});
  EXPECT_EQ(beside.status, 0) << beside.err;
  EXPECT_TRUE(beside.out.starts_with("\u274c ")) << beside.out;
}

// --- Debian package ----------------------------------------------------------

std::string deb_field(const std::string& deb, const std::string& field) {
  RunResult r = run_program("/usr/bin/env", {"dpkg-deb", "-f", deb, field});
  EXPECT_EQ(r.status, 0) << r.err;
  return r.out.empty() ? "" : r.out.substr(0, r.out.size() - 1);
}

// Package names of a Depends field, without versions.
std::set<std::string> depends_names(const std::string& depends) {
  std::set<std::string> names;
  std::string item;
  std::istringstream in(depends);
  while (std::getline(in, item, ',')) {
    std::istringstream alternatives(item);
    for (std::string alt; std::getline(alternatives, alt, '|');) names.insert(words_of(alt)[0]);
  }
  return names;
}

TEST(DebianPackage, HoldsTheInstalledFilesAndDependsOnTheLibrariesTheyLink) {
  TempDir out;
  RunResult r = run_program(CORVANE_CPACK, {"-G", "DEB", "--config", std::string(CORVANE_BUILD_DIR) + "/CPackConfig.cmake",
                                            "-B", out.path()});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  std::vector<std::string> debs;
  for (const auto& name : out.entries())
    if (name.ends_with(".deb")) debs.push_back(out.file(name));
  ASSERT_EQ(debs.size(), 1u);
  const std::string deb = debs[0];

  EXPECT_EQ(deb_field(deb, "Package"), "corvane-ctl");
  EXPECT_FALSE(deb_field(deb, "Maintainer").empty());
  EXPECT_TRUE(deb_field(deb, "Description").starts_with("Corvane Administration Tool"));

  RunResult listing = run_program("/usr/bin/env", {"dpkg-deb", "-c", deb});
  for (const std::string& path : {std::string(CORVANE_INSTALL_BINDIR) + "/corvane-ctl", std::string(CORVANE_INSTALL_MODULE),
                                 std::string(CORVANE_INSTALL_MANDIR) + "/man1/corvane-ctl.1.gz",
                                 std::string(CORVANE_INSTALL_DOCDIR) + "/copyright",
                                 std::string(CORVANE_INSTALL_DOCDIR) + "/changelog.gz",
                                 std::string(CORVANE_INSTALL_DATADIR) + "/bash-completion/completions/corvane-ctl",
                                 std::string(CORVANE_INSTALL_DATADIR) + "/zsh/vendor-completions/_corvane-ctl",
                                 std::string(CORVANE_INSTALL_DATADIR) + "/fish/vendor_completions.d/corvane-ctl.fish",
                                 std::string(CORVANE_INSTALL_UNITDIR) + "/corvane-ctl-expire@.service",
                                 std::string(CORVANE_INSTALL_UNITDIR) + "/corvane-ctl-expire@.timer",
                                 std::string(CORVANE_INSTALL_UNITDIR) + "/corvane-ctl-backup@.service",
                                 std::string(CORVANE_INSTALL_UNITDIR) + "/corvane-ctl-backup@.timer"})
    EXPECT_TRUE(has_word(listing.out, "." + path)) << path << "\n" << listing.out;

  // Every library that the binary or the module links directly, or that the
  // binary loads, comes from a package named in Depends.
  TempDir unpacked;
  ASSERT_EQ(run_program("/usr/bin/env", {"dpkg-deb", "-x", deb, unpacked.path()}).status, 0);
  const std::set<std::string> depends = depends_names(deb_field(deb, "Depends"));
  std::set<std::string> sonames;
  for (const std::string& elf : {unpacked.path() + CORVANE_INSTALL_BINDIR + "/corvane-ctl",
                                unpacked.path() + CORVANE_INSTALL_MODULE}) {
    RunResult dynamic = run_program("/usr/bin/env", {"readelf", "-d", elf});
    ASSERT_EQ(dynamic.status, 0) << dynamic.err;
    for (const auto& line : lines_of(dynamic.out)) {
      size_t open = line.find("(NEEDED)");
      if (open == std::string::npos) continue;
      size_t from = line.find('[', open), to = line.find(']', open);
      sonames.insert(line.substr(from + 1, to - from - 1));
    }
  }
  EXPECT_TRUE(sonames.contains("libcurl.so.4")) << "the module's libraries are part of the package";
  // Loaded by name for --qr, so no linker records it.
  sonames.insert(CORVANE_QRENCODE_LIBRARY);
  for (const auto& soname : sonames) {
    RunResult owner = run_program("/usr/bin/env", {"dpkg", "-S", "*/" + soname});
    ASSERT_EQ(owner.status, 0) << soname << ": " << owner.err;
    bool named = false;
    for (const auto& line : lines_of(owner.out)) {
      std::string package = line.substr(0, line.find(':'));
      named = named || depends.contains(package);
    }
    EXPECT_TRUE(named) << soname << " comes from " << owner.out << "Depends: " << deb_field(deb, "Depends");
  }
}

// Debian's own checks find no error in the package, built under /usr as a
// Debian package must be.
TEST(DebianPackage, PassesLintian) {
  TempDir out;
  RunResult r = run_program(CORVANE_CPACK, {"-G", "DEB", "--config", std::string(CORVANE_BUILD_DIR) + "/CPackConfig.cmake",
                                            "-B", out.path(), "-D", "CPACK_PACKAGING_INSTALL_PREFIX=/usr"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  std::string deb;
  for (const auto& name : out.entries())
    if (name.ends_with(".deb")) deb = out.file(name);
  ASSERT_FALSE(deb.empty());
  RunResult lint = run_program("/usr/bin/env", {"lintian", "--fail-on", "error", deb});
  EXPECT_EQ(lint.status, 0) << lint.out << lint.err;
  EXPECT_EQ(lint.out.find("\nE: "), std::string::npos) << lint.out;
  EXPECT_FALSE(lint.out.starts_with("E: ")) << lint.out;
}

}  // namespace
}  // namespace corvane::testing
