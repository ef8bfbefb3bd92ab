// The command grammar: the row a subcommand has in the command table, the
// arguments it declares, and the parse of the process arguments against
// the table.
#pragma once

#include <any>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "core/common/error.h"

namespace corvane {

// The arguments of one subcommand, each bound to a field of the
// subcommand's argument record, in the order help lists them. `names` is
// a short and a long form ("-l,--listen") or a long one ("--force").
class Arguments {
 public:
  // The first word after the subcommand that is not an option; required.
  // A value `check` refuses is a usage error ("invalid value '{}' for
  // '{VALUE_NAME}': {the error on one line}").
  using Check = Result<void> (*)(std::string_view value);
  void positional(const char* id, std::string& target, const char* value_name, const char* help,
                  Check check = nullptr);
  // The first word after the subcommand that is not an option; absent when
  // not given.
  void optional_positional(const char* id, std::optional<std::string>& target, const char* value_name,
                           const char* help);
  // The words after the subcommand that are no options, none or more.
  void positionals(const char* id, std::vector<std::string>& target, const char* value_name, const char* help);
  // An option that must be given, with a text value.
  void required(const char* names, std::string& target, const char* value_name, const char* help);
  // An option with a text value; when it is absent the target keeps its
  // value, which help shows as the default.
  void defaulted(const char* names, std::string& target, const char* value_name, const char* help);
  // An option with a text value; absent when not given.
  void optional(const char* names, std::optional<std::string>& target, const char* value_name, const char* help);
  // An option that may be given several times, each with one text value,
  // in the order given.
  void repeated(const char* names, std::vector<std::string>& target, const char* value_name, const char* help);
  // An option with a port number, decimal digits with an optional leading
  // '+', 0 to 65535; absent when not given.
  void port(const char* names, std::optional<uint16_t>& target, const char* value_name, const char* help);
  // An option naming a file to write, absent when not given. A name that
  // does not end in one of `endings` (".png") is a usage error; the span
  // must outlive the parse.
  void file(const char* names, std::optional<std::string>& target, const char* value_name, const char* help,
            std::span<const std::string_view> endings);
  // An option with a text value that `convert` checks and may rewrite;
  // absent when not given. A value it refuses is a usage error naming the
  // value and `convert`'s reason.
  using Converter = Result<std::string> (*)(std::string_view value);
  void checked(const char* names, std::optional<std::string>& target, const char* value_name, const char* help,
               Converter convert);
  // A flag: true when present; it takes no value.
  void flag(const char* name, bool& target, const char* help);
  // Two options given together are a usage error ("the argument '--json'
  // cannot be used with '--qr'").
  void exclusive(const char* name, const char* other);
  // None of these options given is a usage error.
  void at_least_one(std::vector<const char*> names);

  enum class Kind { Positional, OptionalPositional, Positionals, Required, Defaulted, Optional, Repeated, Port, File, Checked, Flag };
  struct Argument {
    Kind kind;
    const char* names;
    const char* value_name;
    const char* help;
    std::variant<std::string*, std::optional<std::string>*, std::optional<uint16_t>*, bool*,
                 std::vector<std::string>*>
        target;
    std::span<const std::string_view> endings;  // File only
    Check check = nullptr;
    Converter convert = nullptr;  // Checked only
  };
  const std::vector<Argument>& list() const { return list_; }
  const std::vector<std::pair<const char*, const char*>>& exclusions() const { return exclusions_; }
  const std::vector<std::vector<const char*>>& required_groups() const { return required_groups_; }

 private:
  std::vector<Argument> list_;
  std::vector<std::pair<const char*, const char*>> exclusions_;
  std::vector<std::vector<const char*>> required_groups_;
};

// A row of the command table: one subcommand, the way program entry knows
// it. Help lists the subcommands in the table's order.
struct Command {
  std::string_view name;
  std::string_view help;
  // Makes the subcommand's argument record and declares its arguments into
  // it; the record comes back as a std::shared_ptr to its type.
  std::any (*declare)(Arguments& arguments);
  // Runs the flow on the record `declare` made, once the parse has filled
  // it, and gives the exit status of a flow that does not fail.
  Result<int> (*run)(const std::any& record, const std::string& config_path);
};

// The exit status of a flow that did not fail: a flow with no answer gives
// 0; one answering yes or no gives 0 or 1, the "no" printed by the flow and
// not reported as an error; one giving a status gives that status.
template <class T>
Result<int> exit_status(const Result<T>& result) {
  if (!result) return std::unexpected(result.error());
  if constexpr (std::is_void_v<T>)
    return 0;
  else if constexpr (std::is_same_v<T, bool>)
    return *result ? 0 : 1;
  else
    return *result;
}

// The row for a subcommand whose arguments `Declare` declares into a record
// of type Args and whose flow `Run` takes that record, after the path of
// server.toml when it reads one, and gives a Result<void>, Result<bool> or
// Result<int> (see exit_status).
template <class Args>
Args record_of(void (*)(Arguments&, Args&));
template <auto Declare, auto Run>
constexpr Command command(std::string_view name, std::string_view help) {
  using Args = decltype(record_of(Declare));
  return {name, help,
          [](Arguments& arguments) -> std::any {
            auto args = std::make_shared<Args>();
            Declare(arguments, *args);
            return args;
          },
          [](const std::any& record, const std::string& config_path) -> Result<int> {
            const Args& args = *std::any_cast<const std::shared_ptr<Args>&>(record);
            if constexpr (std::is_invocable_v<decltype(Run), const std::string&, const Args&>)
              return exit_status(Run(config_path, args));
            else
              return exit_status(Run(args));
          }};
}

// A parsed command line: the subcommand's row and its filled record.
struct Cli {
  const Command* command = nullptr;
  std::any record;
  // The -C DIR options before the subcommand, in order: the run enters each
  // in turn before anything reads a path.
  std::vector<std::string> directories;

  template <class Args>
  const Args& args() const {
    return *std::any_cast<const std::shared_ptr<Args>&>(record);
  }
  Result<int> run(const std::string& config_path) const { return command->run(record, config_path); }
};

// What a command line asks for instead of a command: help (status 0, on
// standard output) or a usage error (status 2, on standard error).
struct CliExit {
  int status = 0;
  std::string out;
  std::string err;
};

// A usage error a flow finds only once it runs (a combination that depends
// on what a path names): written to standard error as the parser writes
// its own; the exit status to give.
int report_usage_error(std::string_view message);

// Parses the arguments after the program name against the table.
std::expected<Cli, CliExit> parse_command_line(std::span<const std::string> words, std::span<const Command> table);

// The same on the process arguments; help and usage errors are written out
// and end the process here.
Cli parse_cli(int argc, char** argv, std::span<const Command> table);

}  // namespace corvane
