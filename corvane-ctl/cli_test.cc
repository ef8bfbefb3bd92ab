/*
 * Feeds word lists to the command-line parser and compares what comes back: a filled argument
 * record on success, or an exit status with the exact text for each output stream on refusal. Most
 * tests parse against the real command table, through the helpers below or straight through
 * parse_command_line, and stop at the record, so no real flow is run. The last test swaps in a
 * small table of stub flows to follow a command on through dispatch to its exit status. Expected
 * messages are written out in full, so a change of wording in the parser or in a subcommand's
 * declaration has to be matched here.
 */
#include "corvane-ctl/cli.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "corvane-ctl/add_client.h"
#include "corvane-ctl/backup.h"
#include "corvane-ctl/bootstrap.h"
#include "corvane-ctl/check.h"
#include "corvane-ctl/refresh_clients.h"
#include "corvane-ctl/commands.h"
#include "corvane-ctl/control_api.h"
#include "corvane-ctl/expire.h"
#include "corvane-ctl/gen_root.h"
#include "corvane-ctl/rekey_client.h"
#include "corvane-ctl/remove_client.h"
#include "corvane-ctl/rename_client.h"
#include "corvane-ctl/set_client.h"
#include "corvane-ctl/set_client_enabled.h"
#include "corvane-ctl/show_client.h"
#include "corvane-ctl/verify_root.h"

namespace corvane {
namespace {

// Parses against the real command table unless a test passes its own. Both outcomes come back
// untouched, so a caller can look at a refusal as well as at a record.
std::expected<Cli, CliExit> parse(std::initializer_list<std::string> words,
                                  std::span<const Command> table = command_table()) {
  // An initializer list does not convert to the span the parser takes, so the words are copied
  // into a vector that lives until the parse has returned.
  std::vector<std::string> list(words);
  return parse_command_line(list, table);
}

// Gives the filled record of a line that is expected to parse. Args must be the record type that
// the subcommand's row declares: the record is held in a std::any, and asking for another type
// throws std::bad_any_cast.
template <class Args>
Args parsed(std::initializer_list<std::string> words) {
  // ASSERT_ macros return void and cannot be used in a function with a result. A refused line is
  // therefore recorded as a failure and a default record is returned, so the caller's own
  // expectations still run and may fail as well.
  auto cli = parse(words);
  if (!cli) {
    ADD_FAILURE() << "status " << cli.error().status << ": " << cli.error().err;
    return {};
  }
  // Returned by value: args() refers into the record that the local `cli` keeps alive, and a
  // reference would dangle once this function ends.
  return cli->args<Args>();
}

// Gives the complete standard error text for a message, with the closing hint and both newlines,
// so that comparisons can be exact instead of searching for a part.
std::string usage_error(const std::string& message) {
  return message + "\nRun with --help for more information.\n";
}

// With nothing but the peer id given, the control URL keeps the default already in the record,
// while the address stays absent instead of becoming an empty string.
TEST(ParseCli, AddClientDefaults) {
  auto cmd = parsed<AddClient>({"add-client", "alice"});
  EXPECT_EQ(cmd.peer_id, "alice");
  EXPECT_FALSE(cmd.reload);
  EXPECT_FALSE(cmd.sync);
  EXPECT_EQ(cmd.control_url, "http://127.0.0.1:3001");
  EXPECT_FALSE(cmd.ip.has_value());
}

TEST(ParseCli, AddClientAllOptions) {
  auto cmd = parsed<AddClient>({"add-client", "bob", "--reload", "--sync", "--control-url", "http://h:1", "--ip", ""});
  EXPECT_TRUE(cmd.reload);
  EXPECT_TRUE(cmd.sync);
  EXPECT_EQ(cmd.control_url, "http://h:1");
  // An empty word after --ip counts as a value given. The optional is set and holds "", which the
  // flow can tell apart from no --ip at all.
  ASSERT_TRUE(cmd.ip.has_value());
  EXPECT_EQ(*cmd.ip, "");
}

// Only --json and --qr shut each other out. Each of them is accepted beside --if-missing, and the
// refused pair is among the usage errors further down.
TEST(ParseCli, AddClientAutomationFlags) {
  auto plain = parsed<AddClient>({"add-client", "a"});
  EXPECT_FALSE(plain.json);
  EXPECT_FALSE(plain.if_missing);
  auto both = parsed<AddClient>({"add-client", "a", "--if-missing", "--json"});
  EXPECT_TRUE(both.json);
  EXPECT_TRUE(both.if_missing);
  EXPECT_TRUE(parsed<AddClient>({"add-client", "a", "--if-missing", "--qr"}).qr);
  EXPECT_TRUE(parsed<ShowClient>({"show-client", "a", "--json"}).json);
  // A QR code file goes with --json: it leaves standard output alone.
  EXPECT_EQ(parsed<AddClient>({"add-client", "a", "--json", "--qr-file", "d/a.png"}).qr_file, "d/a.png");
  EXPECT_EQ(parsed<ShowClient>({"show-client", "a", "--qr-file=a.svg", "--qr"}).qr_file, "a.svg");
  // The check looks at the ending alone, so a name that is nothing but ".png" passes.
  EXPECT_EQ(parsed<RekeyClient>({"rekey-client", "a", "--qr-file", ".png"}).qr_file, ".png");
  EXPECT_FALSE(parsed<AddClient>({"add-client", "a"}).qr_file);
}

TEST(ParseCli, BootstrapShortAndLongFormsAgree) {
  // Five spellings of one line: short and long options with the value as the next word, both
  // joined by "=", and the short form with the value attached. In "-l=h:8443" the "=" is dropped
  // from the value, and in "-p-" the value is the single dash.
  for (const auto& b : {parsed<Bootstrap>({"bootstrap", "-l", "h:8443", "-p", "-"}),
                        parsed<Bootstrap>({"bootstrap", "--listen", "h:8443", "--passphrase", "-"}),
                        parsed<Bootstrap>({"bootstrap", "--listen=h:8443", "--passphrase=-"}),
                        parsed<Bootstrap>({"bootstrap", "-l=h:8443", "-p=-"}),
                        parsed<Bootstrap>({"bootstrap", "-lh:8443", "-p-"})}) {
    EXPECT_EQ(b.endpoint, "h:8443");
    EXPECT_EQ(b.mantra_file, "-");
    EXPECT_FALSE(b.force);
    EXPECT_FALSE(b.public_port.has_value());
  }
}

// These defaults are whole URLs, path included, unlike the bare control URL of add-client. The
// path for push is /sync, not its own name.
TEST(ParseCli, UrlCommandDefaults) {
  EXPECT_EQ(parsed<Reload>({"reload"}).url, "http://127.0.0.1:3001/reload");
  EXPECT_EQ(parsed<Status>({"status"}).url, "http://127.0.0.1:3001/status");
  EXPECT_EQ(parsed<Peers>({"peers"}).url, "http://127.0.0.1:3001/peers");
  EXPECT_EQ(parsed<Push>({"push"}).url, "http://127.0.0.1:3001/sync");
  EXPECT_EQ(parsed<Push>({"push", "--url", "x"}).url, "x");
}

// A lone dash is taken as a positional word and not as an option, and spaces around a file name
// are kept.
TEST(ParseCli, TextValuesPassUnchanged) {
  EXPECT_EQ(parsed<GenRoot>({"gen-root", "-"}).mantra_file, "-");
  EXPECT_EQ(parsed<GenRoot>({"gen-root", " spaced file "}).mantra_file, " spaced file ");
}

TEST(ParseCli, BackupOptionsRepeatAndRestoreTakesExactlyOneKey) {
  const auto backup = parsed<BackupArgs>({"backup", "-o", "-", "--recipient", "age1a", "--recipient=age1b"});
  EXPECT_EQ(backup.recipients, (std::vector<std::string>{"age1a", "age1b"}));
  EXPECT_EQ(parsed<BackupArgs>({"backup", "-o", "d", "--keep", "14"}).keep, "14");
  EXPECT_EQ(parsed<RestoreArgs>({"restore", "-", "-p", "m"}).mantra_file, "m");
  // Refused in turn: no output given, a keep count of 0, a stray word (one --recipient takes one
  // value, so "b" is left over), no key for restore, and two keys at once.
  for (const std::vector<std::string>& words : std::vector<std::vector<std::string>>{
           {"backup"}, {"backup", "-o", "d", "--keep", "0"}, {"backup", "-o", "d", "--recipient", "a", "b"},
           {"restore", "b.age"}, {"restore", "b.age", "-p", "m", "-i", "k"}}) {
    auto cli = parse_command_line(words, command_table());
    ASSERT_FALSE(cli) << words.back();
    EXPECT_EQ(cli.error().status, 2);
  }
}

TEST(ParseCli, EachSubcommandSelectsItsOwnRow) {
  // One line for each subcommand, with the least it needs to parse.
  const std::vector<std::vector<std::string>> lines = {
      {"gen-root", "m"}, {"bootstrap", "-l", "h:1", "-p", "m"}, {"add-client", "a"}, {"reload"}, {"status"},
      {"peers"}, {"push"}, {"show-client", "a"}, {"verify-root", "-p", "m"}, {"list-clients"},
      {"disable-client", "a"}, {"enable-client", "a"},
      {"remove-client", "a"}, {"rekey-client", "a"}, {"rename-client", "a", "b"}, {"check"}, {"refresh-clients"},
      {"set-endpoint", "h:1"}, {"rotate-root", "-p", "m"}, {"set-client", "a", "--no-note"}, {"expire"},
      {"backup", "-o", "d"}, {"backup-key"}, {"restore", "b.age", "-i", "k"}, {"history"}};
  // The names above are all different and each must select a row of the same name, so equal sizes
  // mean that no row goes untried. A new subcommand fails here until it gets a line of its own.
  ASSERT_EQ(lines.size(), command_table().size());
  for (const auto& words : lines) {
    auto cli = parse_command_line(words, command_table());
    ASSERT_TRUE(cli) << words[0] << ": " << cli.error().err;
    EXPECT_EQ(cli->command->name, words[0]);
  }
  // Both subcommands fill the same record type, and nothing on the line but the subcommand name
  // tells them apart.
  EXPECT_FALSE(parsed<SetClientEnabled>({"disable-client", "a"}).enabled);
  EXPECT_TRUE(parsed<SetClientEnabled>({"enable-client", "a"}).enabled);
  EXPECT_EQ(parsed<SetClientEnabled>({"enable-client", "a", "--ip", "10.0.0.2"}).ip, "10.0.0.2");
  // An option may stand before the positional word; "a" is still the peer id.
  EXPECT_EQ(parsed<RemoveClient>({"remove-client", "--ip=10.0.0.3", "a"}).ip, "10.0.0.3");
  const auto rekey = parsed<RekeyClient>({"rekey-client", "a", "--qr", "--sync"});
  EXPECT_TRUE(rekey.qr && rekey.sync && !rekey.reload && !rekey.ip);
  EXPECT_EQ(rekey.control_url, "http://127.0.0.1:3001");
  EXPECT_FALSE(parsed<Check>({"check"}).json);
  EXPECT_TRUE(parsed<Check>({"check", "--json"}).json);
  // A checked value reaches the record as it is to be written.
  const auto set = parsed<SetClient>({"set-client", "a", "--expires", "2090-06-30T18:00:00+02:00", "--note=x y"});
  // The converter rewrites the time to UTC: 18:00 at +02:00 is 16:00Z.
  EXPECT_EQ(set.expires, "2090-06-30T16:00:00Z");
  EXPECT_EQ(set.note, "x y");
  EXPECT_FALSE(set.no_expiry || set.no_note);
  const auto expire = parsed<Expire>({"expire", "--dry-run", "--reload"});
  EXPECT_TRUE(expire.dry_run && expire.reload && !expire.json);
  EXPECT_EQ(parsed<SetClientEnabled>({"enable-client", "a", "--expires", "2090-01-01"}).expires, "2090-01-01");
}

// None or more peer ids, among the flags in any order.
TEST(ParseCli, RefreshClientsTakesAnyNumberOfPeerIds) {
  const auto all = parsed<RefreshClients>({"refresh-clients"});
  EXPECT_TRUE(all.peer_ids.empty());
  EXPECT_FALSE(all.dry_run || all.json);
  // Flags between the words do not end the list, and "b c" stays one id because words are never
  // split at spaces.
  const auto some = parsed<RefreshClients>({"refresh-clients", "a", "--dry-run", "b c", "--json"});
  EXPECT_EQ(some.peer_ids, (std::vector<std::string>{"a", "b c"}));
  EXPECT_TRUE(some.dry_run && some.json);
  // After "--" a word with a leading dash is a peer id and not an option.
  EXPECT_EQ(parsed<RefreshClients>({"refresh-clients", "--", "-d"}).peer_ids, std::vector<std::string>{"-d"});
  // A flag may be given once; repeating it is a usage error, not a harmless duplicate.
  auto twice = parse_command_line(std::vector<std::string>{"refresh-clients", "--json", "--json"}, command_table());
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error().status, 2);
}

// A value joined by "=" is that value, empty or not, and never the next word.
TEST(ParseCli, JoinedValueIsTheValue) {
  EXPECT_EQ(parsed<Bootstrap>({"bootstrap", "-l=h:7", "-p", "m"}).endpoint, "h:7");
  EXPECT_EQ(parsed<Bootstrap>({"bootstrap", "-l=", "-p", "m"}).endpoint, "");
  EXPECT_EQ(parsed<Bootstrap>({"bootstrap", "-l", "-p", "-p", "m"}).endpoint, "-p");  // a value, not an option
  // Only the first "=" separates the option from its value, so the rest, "m=n", arrives whole.
  EXPECT_EQ(parsed<VerifyRoot>({"verify-root", "-p=m=n"}).mantra_file, "m=n");
  EXPECT_EQ(parsed<Reload>({"reload", "--url="}).url, "");
  // An option still waiting for its value takes the next word as it stands, even one that reads
  // like another option.
  EXPECT_EQ(parsed<AddClient>({"add-client", "a", "--control-url", "--ip="}).control_url, "--ip=");
  EXPECT_EQ(parsed<GenRoot>({"gen-root", "--", "-l=x"}).mantra_file, "-l=x");

  // The empty joined value completes --ip, so "alice" is left for the peer id and is not swallowed
  // as the address.
  const auto ip = parsed<AddClient>({"add-client", "--ip=", "alice"});
  EXPECT_EQ(ip.peer_id, "alice");
  ASSERT_TRUE(ip.ip.has_value());
  EXPECT_EQ(*ip.ip, "");

  const struct {
    std::vector<std::string> words;
    std::string err;
  } refused[] = {
      {{"reload", "--url=", "http://host/x"}, "The following argument was not expected: http://host/x"},
      {{"bootstrap", "--listen=", "h:5", "-p", "m"}, "The following argument was not expected: h:5"},
      {{"bootstrap", "-p", "m", "-l="}, ""},  // accepted: an empty endpoint is the flow's to judge
      {{"add-client", "a", "--ip"}, "--ip: 1 required IP missing"},
  };
  for (const auto& c : refused) {
    auto cli = parse_command_line(c.words, command_table());
    // An empty message marks the one row that must be accepted. It shows that the parser does not
    // reject an empty value for a required option.
    if (c.err.empty()) {
      EXPECT_TRUE(cli) << c.words[0];
      continue;
    }
    ASSERT_FALSE(cli) << c.words[0];
    EXPECT_EQ(cli.error().status, 2);
    EXPECT_EQ(cli.error().err, usage_error(c.err));
  }
}

// The range ends are 0 and 65535, and 65536 is one too many. Leading zeros do not count against
// the length, so "0000065535" is 65535, and one leading "+" is allowed. Signs such as "-0", hex,
// exponents, surrounding blanks and digits outside ASCII are refused.
TEST(ParseCli, PublicPortIsDecimalDigits) {
  const struct {
    std::string text;
    int port;  // -1: refused
  } cases[] = {
      {"0", 0},       {"65535", 65535}, {"443", 443}, {"007", 7},    {"+5", 5},     {"0000065535", 65535},
      {"65536", -1},  {"99999999999999999999", -1},   {"-1", -1},    {"-0", -1},    {"+", -1},
      {"++5", -1},    {"0x10", -1},     {"0X1F", -1}, {" 5", -1},    {"\t5", -1},   {"5 ", -1},
      {"", -1},       {"1e2", -1},      {"5.", -1},   {"abc", -1},   {"\xD9\xA3", -1},
  };
  for (const auto& c : cases) {
    // The brackets make blanks and empty text visible in a failure message.
    SCOPED_TRACE("[" + c.text + "]");
    // Complete without the port, so a refusal below can only come from the port text.
    const std::vector<std::string> base = {"bootstrap", "-l", "h:1", "-p", "m"};
    std::vector<std::string> apart = base, joined = base;
    // Each text is tried as a word of its own and joined by "=". Both must give the same result
    // and the same message, so "-1" as a separate word is a bad port value and not an unknown
    // option.
    apart.insert(apart.end(), {"--public-port", c.text});
    joined.push_back("--public-port=" + c.text);
    for (const auto& words : {apart, joined}) {
      auto cli = parse_command_line(words, command_table());
      if (c.port < 0) {
        ASSERT_FALSE(cli);
        EXPECT_EQ(cli.error().status, 2);
        EXPECT_EQ(cli.error().err, usage_error("Could not convert: --public-port = " + c.text));
      } else {
        ASSERT_TRUE(cli) << cli.error().err;
        EXPECT_EQ(cli->args<Bootstrap>().public_port, c.port);
      }
    }
  }
  EXPECT_FALSE(parsed<Bootstrap>({"bootstrap", "-l", "h:1", "-p", "m"}).public_port.has_value());
}

TEST(ParseCli, DirectoriesBeforeTheSubcommandInOrder) {
  // The option may repeat and takes the same spellings as other short options: "-Csub" gives "sub"
  // and "-C=../x" gives "../x". An empty directory is kept in the list, not dropped.
  const struct {
    std::vector<std::string> words;
    std::vector<std::string> directories;
  } cases[] = {
      {{"list-clients"}, {}},
      {{"-C", "/etc/corvane", "list-clients"}, {"/etc/corvane"}},
      {{"-Csub", "-C=../x", "-C", "", "list-clients"}, {"sub", "../x", ""}},
      // A value that looks like an option is still the directory.
      {{"-C", "--json", "list-clients"}, {"--json"}},
  };
  for (const auto& c : cases) {
    auto cli = parse_command_line(c.words, command_table());
    ASSERT_TRUE(cli) << cli.error().err;
    EXPECT_EQ(cli->directories, c.directories);
    EXPECT_EQ(cli->command->name, "list-clients");
  }
  // Options after the subcommand belong to it, and the two positionals fill in the order declared:
  // "a" is the old id and "b" the new one.
  auto renamed = parse_command_line(std::vector<std::string>{"-C", "d", "rename-client", "a", "b", "--ip", "1"},
                                    command_table());
  ASSERT_TRUE(renamed) << renamed.error().err;
  EXPECT_EQ(renamed->args<RenameClient>().peer_id, "a");
  EXPECT_EQ(renamed->args<RenameClient>().new_id, "b");
  EXPECT_EQ(renamed->args<RenameClient>().ip, std::optional<std::string>("1"));
}

TEST(ParseCli, UsageErrorsNameWhatIsWrong) {
  // Where a line has several faults, the rows fix which is reported. An unknown option comes
  // before a missing argument: "gen-root -x" also lacks its file, yet the message names -x. After
  // the subcommand, -C is no longer known, and both leftover words are listed. File endings are
  // compared with case, so "a.PNG" is refused.
  const struct {
    std::vector<std::string> words;
    std::string err;
  } cases[] = {
      {{"--nosuch"}, "The following argument was not expected: --nosuch"},
      {{"-x"}, "The following argument was not expected: -x"},
      {{"--nosuch", "add-client"}, "The following argument was not expected: --nosuch"},
      {{"gen-root", "-x", "m.txt"}, "The following argument was not expected: -x"},
      {{"gen-root", "-x"}, "The following argument was not expected: -x"},
      {{"add-client", "--bogus"}, "The following argument was not expected: --bogus"},
      {{"bootstrap", "-q", "-l", "h:1"}, "The following argument was not expected: -q"},
      // Nothing unrecognised: the missing argument is what is wrong.
      {{"gen-root"}, "mantra_file is required"},
      {{"bootstrap", "-l", "h:1"}, "--passphrase is required"},
      {{"frobnicate"}, "the subcommand 'frobnicate' wasn't recognized"},
      {{"reload", "--force=yes"}, "unexpected value 'yes' for '--force' found; no more were expected"},
      {{"list-clients", "--json="}, "unexpected value '' for '--json' found; no more were expected"},
      {{"gen-root", "\xFF"}, "invalid UTF-8 was detected in one or more arguments"},
      {{"-C", "\xFF", "check"}, "invalid UTF-8 was detected in one or more arguments"},
      {{"-C"}, "-C: 1 required DIR missing"},
      {{"check", "-C", "d"}, "The following arguments were not expected: d -C"},
      {{"rename-client", "a"}, "new_id is required"},
      // One JSON document on standard output leaves no room for a QR code.
      {{"add-client", "a", "--json", "--qr"}, "the argument '--json' cannot be used with '--qr'"},
      {{"add-client", "--qr", "a", "--if-missing", "--json"}, "the argument '--json' cannot be used with '--qr'"},
      {{"show-client", "a", "--qr", "--json"}, "the argument '--json' cannot be used with '--qr'"},
      // The ending of a QR code file names its format.
      {{"add-client", "a", "--qr-file", "a.jpg"},
       "invalid value 'a.jpg' for '--qr-file <PATH>': the file name must end in .png or .svg"},
      {{"show-client", "a", "--qr-file=server.toml"},
       "invalid value 'server.toml' for '--qr-file <PATH>': the file name must end in .png or .svg"},
      {{"rekey-client", "a", "--qr-file", ""},
       "invalid value '' for '--qr-file <PATH>': the file name must end in .png or .svg"},
      {{"add-client", "a", "--qr-file", "a.PNG"},
       "invalid value 'a.PNG' for '--qr-file <PATH>': the file name must end in .png or .svg"},
  };
  for (const auto& c : cases) {
    auto cli = parse_command_line(c.words, command_table());
    ASSERT_FALSE(cli) << c.words[0];
    EXPECT_EQ(cli.error().status, 2) << c.words[0];
    // A usage error leaves standard output empty, so a script reading it never takes an error for
    // an answer.
    EXPECT_EQ(cli.error().out, "");
    EXPECT_EQ(cli.error().err, usage_error(c.err)) << c.words[0];
  }
}

// For each row, "name --help", "name -h", "help name" and "help -- name" must print the same text.
// The first serves as the reference for the others.
TEST(ParseCli, HelpOfASubcommandIsTheSameEveryWayAsked) {
  std::string all;
  for (const Command& row : command_table()) {
    const std::string name(row.name);
    SCOPED_TRACE(name);
    auto option = parse({name, "--help"});
    ASSERT_FALSE(option);
    EXPECT_EQ(option.error().status, 0);
    EXPECT_EQ(option.error().err, "");
    // The text opens with the row's own help line and then the usage line, so both follow the
    // table.
    EXPECT_TRUE(option.error().out.starts_with(std::string(row.help) + "\nUsage: corvane-ctl " + name + " "))
        << option.error().out;
    for (const auto& words : {std::vector<std::string>{name, "-h"}, std::vector<std::string>{"help", name},
                              std::vector<std::string>{"help", "--", name}}) {
      auto other = parse_command_line(words, command_table());
      ASSERT_FALSE(other);
      EXPECT_EQ(other.error().status, 0);
      EXPECT_EQ(other.error().out, option.error().out);
    }
    // Gathered in table order, which is also the order in which the names are passed to a single
    // "help" below.
    all += option.error().out;
  }
  // Several subcommands: the help of each, in the order named.
  std::vector<std::string> every{"help"};
  for (const Command& row : command_table()) every.emplace_back(row.name);
  auto several = parse_command_line(every, command_table());
  ASSERT_FALSE(several);
  EXPECT_EQ(several.error().status, 0);
  EXPECT_EQ(several.error().out, all);

  // One unknown name refuses the whole request: the help of add-client, though named first and
  // known, is not printed.
  auto unknown = parse({"help", "add-client", "frobnicate"});
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().status, 2);
  EXPECT_EQ(unknown.error().out, "");
  EXPECT_EQ(unknown.error().err, usage_error("the subcommand 'frobnicate' wasn't recognized"));
  // Words after "help" are subcommand names, so one that looks like an option is refused as
  // unexpected and not looked up as a name.
  auto option = parse({"help", "add-client", "--foo"});
  ASSERT_FALSE(option);
  EXPECT_EQ(option.error().err, usage_error("The following argument was not expected: --foo"));
}

// A table of stubs: help lists its rows in order, and each name reaches its
// own flow with its own record; a flow's result becomes the exit status.
struct Word {
  std::string word;
};
// The type of the second parameter is what `command` uses to pick the record type, so the stub
// rows below need not name Word.
void declare_word(Arguments& arguments, Word& args) {
  arguments.positional("word", args.word, "WORD", "A word");
}
// Takes the config path before the record, the first of the two call forms `command` supports. The
// sum depends on both arguments, so a lost or wrong one changes the status.
Result<int> first(const std::string& config_path, const Word& args) {
  return static_cast<int>(args.word.size() + config_path.size());
}
// Takes the record alone, the other call form. It fails on every word, and the word in its message
// shows which record arrived.
Result<int> second(const Word& args) { return fail("second: " + args.word); }
// Reaches all three outcomes of a yes-or-no flow: "yes" gives status 0, "fail" an error, and any
// other word status 1.
Result<bool> yes(const Word& args) {
  if (args.word == "fail") return fail("yes: fail");
  return args.word == "yes";
}
// Has no answer to give, so success is status 0. Failing only when the word equals the config path
// shows that the path was passed on.
Result<void> done(const std::string& config_path, const Word& args) {
  if (args.word == config_path) return fail("done: " + args.word);
  return {};
}

TEST(ParseCli, TheTableDrivesHelpAndDispatch) {
  // The parsed line points back into this array, so the array has to outlive every Cli made from
  // it.
  constexpr Command kStubs[] = {
      command<declare_word, first>("zeta", "The first row"),
      command<declare_word, second>("alpha", "The second row"),
      command<declare_word, yes>("yes", "Answers yes or no"),
      command<declare_word, done>("done", "Answers nothing"),
  };
  auto top = parse({"--help"}, kStubs);
  ASSERT_FALSE(top);
  // Refers into `top`, which stays in scope because the text is compared once more at the end of
  // the test.
  const std::string& help = top.error().out;
  // The rows are out of alphabetical order on purpose of the check: a sorted listing would put
  // alpha before zeta.
  EXPECT_LT(help.find("  zeta "), help.find("  alpha "));
  EXPECT_NE(help.find("The second row"), std::string::npos);
  // A real subcommand must not show up, since help is built from the table passed in.
  EXPECT_EQ(help.find("gen-root"), std::string::npos);

  auto one = parse({"zeta", "abc"}, kStubs);
  ASSERT_TRUE(one);
  // The very address is compared: the parser gives back the caller's row, not a copy.
  EXPECT_EQ(one->command, &kStubs[0]);
  // "abc" has 3 characters and the path "12" has 2, so the status is 5.
  EXPECT_EQ(one->run("12"), 5);
  auto two = parse({"alpha", "xy"}, kStubs);
  ASSERT_TRUE(two);
  // A failing flow's error comes through `run` unchanged and is not turned into a number there.
  EXPECT_EQ(two->run("12"), std::unexpected(Error("second: xy")));
  // With "12" as the config path, the word "12" makes `done` fail while "x" lets it succeed.
  const struct {
    std::vector<std::string> words;
    Result<int> status;
  } statuses[] = {
      {{"yes", "yes"}, 0},
      {{"yes", "no"}, 1},
      {{"yes", "fail"}, std::unexpected(Error("yes: fail"))},
      {{"done", "x"}, 0},
      {{"done", "12"}, std::unexpected(Error("done: 12"))},
  };
  for (const auto& c : statuses) {
    auto cli = parse_command_line(c.words, kStubs);
    ASSERT_TRUE(cli) << c.words[1];
    EXPECT_EQ(cli->run("12"), c.status) << c.words[1];
  }

  // With no words at all the help text is printed as an error: same text as --help, but on
  // standard error and with status 2.
  auto none = parse({}, kStubs);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().status, 2);
  EXPECT_EQ(none.error().err, help);
}

}  // namespace
}  // namespace corvane
