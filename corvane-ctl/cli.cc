#include "corvane-ctl/cli.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <utility>

#include "core/common/escape.h"
#include "core/common/text.h"
#include "core/server_config/bootstrap.h"

namespace corvane {

void Arguments::positional(const char* id, std::string& target, const char* value_name, const char* help,
                           Check check) {
  list_.push_back({Kind::Positional, id, value_name, help, &target, {}, check});
}
void Arguments::optional_positional(const char* id, std::optional<std::string>& target, const char* value_name,
                                    const char* help) {
  list_.push_back({Kind::OptionalPositional, id, value_name, help, &target, {}});
}
void Arguments::positionals(const char* id, std::vector<std::string>& target, const char* value_name,
                            const char* help) {
  list_.push_back({Kind::Positionals, id, value_name, help, &target, {}});
}
void Arguments::required(const char* names, std::string& target, const char* value_name, const char* help) {
  list_.push_back({Kind::Required, names, value_name, help, &target, {}});
}
void Arguments::defaulted(const char* names, std::string& target, const char* value_name, const char* help) {
  list_.push_back({Kind::Defaulted, names, value_name, help, &target, {}});
}
void Arguments::optional(const char* names, std::optional<std::string>& target, const char* value_name,
                         const char* help) {
  list_.push_back({Kind::Optional, names, value_name, help, &target, {}});
}

void Arguments::repeated(const char* names, std::vector<std::string>& target, const char* value_name,
                         const char* help) {
  list_.push_back({Kind::Repeated, names, value_name, help, &target, {}});
}
void Arguments::port(const char* names, std::optional<uint16_t>& target, const char* value_name, const char* help) {
  list_.push_back({Kind::Port, names, value_name, help, &target, {}});
}
void Arguments::file(const char* names, std::optional<std::string>& target, const char* value_name, const char* help,
                     std::span<const std::string_view> endings) {
  list_.push_back({Kind::File, names, value_name, help, &target, endings});
}
void Arguments::checked(const char* names, std::optional<std::string>& target, const char* value_name,
                        const char* help, Converter convert) {
  list_.push_back({Kind::Checked, names, value_name, help, &target, {}, nullptr, convert});
}
void Arguments::flag(const char* name, bool& target, const char* help) {
  list_.push_back({Kind::Flag, name, "", help, &target, {}});
}
void Arguments::exclusive(const char* name, const char* other) { exclusions_.emplace_back(name, other); }
void Arguments::at_least_one(std::vector<const char*> names) { required_groups_.push_back(std::move(names)); }

namespace {

using Kind = Arguments::Kind;

constexpr const char* kUsageHint = "Run with --help for more information.";

// The words of the command line it quotes reach the terminal escaped; a tab
// stays, as harmless and as the parser's messages have always shown it.
std::unexpected<CliExit> usage_error(std::string_view message) {
  std::string shown;
  for (size_t start = 0;;) {
    const size_t tab = message.find('\t', start);
    append_escaped(shown, message.substr(start, tab - start), EscapeStyle::Display);
    if (tab == std::string_view::npos) break;
    shown += '\t';
    start = tab + 1;
  }
  return std::unexpected(CliExit{2, "", shown + '\n' + kUsageHint + '\n'});
}

// Declares the arguments on the subcommand's parser.
void declare_on(CLI::App& app, const Arguments& arguments) {
  for (const Arguments::Argument& a : arguments.list()) {
    switch (a.kind) {
      case Kind::Positional:
      case Kind::Required:
        app.add_option(a.names, *std::get<std::string*>(a.target), a.help)->type_name(a.value_name)->required();
        break;
      case Kind::Positionals:
        app.add_option(a.names, *std::get<std::vector<std::string>*>(a.target), a.help)
            ->type_name(a.value_name)
            ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
        break;
      case Kind::Repeated:
        app.add_option(a.names, *std::get<std::vector<std::string>*>(a.target), a.help)
            ->type_name(a.value_name)
            ->allow_extra_args(false)
            ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
        break;
      case Kind::Defaulted:
        app.add_option(a.names, *std::get<std::string*>(a.target), a.help)
            ->type_name(a.value_name)
            ->capture_default_str();
        break;
      case Kind::Optional:
      case Kind::OptionalPositional:
      case Kind::File:
        app.add_option(a.names, *std::get<std::optional<std::string>*>(a.target), a.help)->type_name(a.value_name);
        break;
      case Kind::Port: {
        // Refused here, a value becomes the parser's "Could not convert"
        // usage error.
        std::optional<uint16_t>* target = std::get<std::optional<uint16_t>*>(a.target);
        auto convert = [target](const CLI::results_t& values) {
          std::optional<uint16_t> port;
          if (values.size() == 1)
            if (auto parsed = parse_port(values.front())) port = *parsed;
          if (port) *target = port;
          return port.has_value();
        };
        app.add_option(a.names, CLI::callback_t(convert), a.help)->type_name(a.value_name);
        break;
      }
      case Kind::Checked: {
        std::optional<std::string>* target = std::get<std::optional<std::string>*>(a.target);
        const Arguments::Converter convert = a.convert;
        const std::string name = a.names;
        auto check = [target, convert, name](const CLI::results_t& values) {
          if (values.size() != 1) return false;
          auto converted = convert(values.front());
          if (!converted)
            throw CLI::ValidationError("invalid value '" + values.front() + "' for '" + name +
                                       "': " + converted.error().message);
          *target = std::move(*converted);
          return true;
        };
        app.add_option(a.names, CLI::callback_t(check), a.help)->type_name(a.value_name);
        break;
      }
      case Kind::Flag:
        // A repeated flag is a usage error; one given a value ("--force=yes")
        // is refused before the parse.
        app.add_flag(a.names, *std::get<bool*>(a.target), a.help)
            ->disable_flag_override()
            ->multi_option_policy(CLI::MultiOptionPolicy::Throw);
        break;
    }
  }
}

// `names` ("-l,--listen") holds `name` ("-l").
bool names_hold(std::string_view names, std::string_view name) {
  while (!names.empty()) {
    size_t comma = names.find(',');
    if (names.substr(0, comma) == name) return true;
    if (comma == std::string_view::npos) break;
    names.remove_prefix(comma + 1);
  }
  return false;
}

// The option of `arguments` named `name`, when it takes a value.
const Arguments::Argument* option_with_value(const Arguments& arguments, std::string_view name) {
  for (const Arguments::Argument& a : arguments.list())
    if (a.kind != Kind::Positional && a.kind != Kind::OptionalPositional && a.kind != Kind::Positionals &&
        a.kind != Kind::Flag &&
        names_hold(a.names, name))
      return &a;
  return nullptr;
}

bool is_flag_of_any(std::span<const Command> table, std::string_view name) {
  for (const Command& row : table) {
    Arguments arguments;
    row.declare(arguments);
    for (const Arguments::Argument& a : arguments.list())
      if (a.kind == Kind::Flag && names_hold(a.names, name)) return true;
  }
  return false;
}

// A value joined to its option by "=" is that value, also an empty one.
// CLI11 would take the next word for an empty one ("--url=") and keep the
// "=" in a short one ("-l=h:7"), so it is handed such a word as two, the
// option and the value. `words` starts with the subcommand, whose
// arguments `arguments` are; a word that is an option's value stays as it
// is, and so does everything after "--".
std::vector<std::string> split_joined_values(std::span<const std::string> words, const Arguments& arguments) {
  std::vector<std::string> out;
  bool is_value = false;
  for (size_t i = 0; i < words.size(); ++i) {
    const std::string& word = words[i];
    if (i == 0 || is_value) {
      out.push_back(word);
      is_value = false;
      continue;
    }
    if (word == "--") {
      out.insert(out.end(), words.begin() + static_cast<std::ptrdiff_t>(i), words.end());
      break;
    }
    std::string_view name = word;
    size_t value_at = std::string_view::npos;  // where a joined value starts
    if (word.starts_with("--")) {
      if (size_t eq = word.find('='); eq != std::string::npos) {
        name = name.substr(0, eq);
        value_at = eq + 1;
      }
    } else if (word.size() >= 2 && word[0] == '-') {
      name = name.substr(0, 2);
      if (word.size() > 2 && word[2] == '=') value_at = 3;
    }
    if (!option_with_value(arguments, name)) {
      out.push_back(word);
    } else if (value_at != std::string_view::npos) {
      out.emplace_back(name);
      out.push_back(word.substr(value_at));
    } else {
      out.push_back(word);
      is_value = name.size() == word.size();  // "-lh:7" holds its value
    }
  }
  return out;
}

// What the parse left unrecognised, as CLI11 lists it in its own error.
std::vector<std::string> unexpected_arguments(const CLI::App& app) {
  std::vector<std::string> words = app.remaining(false);
  for (const CLI::App* sub : app.get_subcommands())
    if (words.empty()) words = sub->remaining(false);
  return words;
}

bool ends_in_one_of(std::string_view name, std::span<const std::string_view> endings) {
  return std::any_of(endings.begin(), endings.end(), [&](std::string_view e) { return name.ends_with(e); });
}

// ".png or .svg"
std::string endings_text(std::span<const std::string_view> endings) {
  std::string text;
  for (size_t i = 0; i < endings.size(); ++i) {
    if (i > 0) text += i + 1 == endings.size() ? " or " : ", ";
    text += endings[i];
  }
  return text;
}

struct SetUp {
  const Command* row;
  CLI::App* app;
  Arguments arguments;
  std::any record;
};

// The -C options that lead the command line: "-C DIR", "-CDIR" or
// "-C=DIR", as a value is joined to any short option. Their values go to
// `directories`; what follows is the command line proper.
std::expected<std::span<const std::string>, CliExit> take_directories(std::span<const std::string> words,
                                                                      std::vector<std::string>& directories) {
  while (!words.empty() && words.front().starts_with("-C")) {
    const std::string& word = words.front();
    if (word.size() > 2) {
      directories.push_back(word.substr(word[2] == '=' ? 3 : 2));
      words = words.subspan(1);
    } else if (words.size() >= 2) {
      directories.push_back(words[1]);
      words = words.subspan(2);
    } else {
      return usage_error("-C: 1 required DIR missing");
    }
  }
  return words;
}

// CLI11 lets a flag take a value equal to its own ("--reload=true"); a flag
// here takes none at all. A first word that is no option must name a
// subcommand.
std::optional<CliExit> refuse_before_parse(const CLI::App& app, std::span<const std::string> words,
                                           std::span<const Command> table) {
  for (const std::string& word : words) {
    if (word == "--") break;
    const size_t eq = word.find('=');
    if (!word.starts_with("--") || eq == std::string::npos) continue;
    if (is_flag_of_any(table, std::string_view(word).substr(0, eq)))
      return usage_error("unexpected value '" + word.substr(eq + 1) + "' for '" + word.substr(0, eq) +
                         "' found; no more were expected")
          .error();
  }
  if (words.front()[0] != '-') {
    try {
      app.get_subcommand(words.front());
    } catch (const CLI::OptionNotFound&) {
      return usage_error("the subcommand '" + words.front() + "' wasn't recognized").error();
    }
  }
  return std::nullopt;
}

// CLI11's parse, its exceptions turned into exits; on success the topics of
// "help SUB1 SUB2" after the first.
std::expected<std::vector<std::string>, CliExit> run_parse(CLI::App& app, CLI::App* help,
                                                           std::vector<std::string> reversed) {
  try {
    app.parse(reversed);
  } catch (const CLI::CallForHelp&) {
    return std::unexpected(CliExit{0, app.help(), ""});
  } catch (const CLI::CallForAllHelp&) {
    return std::unexpected(CliExit{0, app.help("", CLI::AppFormatMode::All), ""});
  } catch (const CLI::RequiredError& e) {
    // An argument nobody declared says more than a missing one it displaced.
    std::vector<std::string> unexpected = unexpected_arguments(app);
    return usage_error(unexpected.empty() ? e.what() : CLI::ExtrasError(unexpected).what());
  } catch (const CLI::ExtrasError& e) {
    // "help SUB1 SUB2": the subcommands after the first are help's extras.
    std::vector<std::string> extra = help && help->parsed() && app.remaining(false).empty()
                                          ? help->remaining(false)
                                          : std::vector<std::string>{};
    if (extra.empty() || std::any_of(extra.begin(), extra.end(), [](const std::string& w) {
          return w.starts_with('-') && w != "-";
        }))
      return usage_error(e.what());
    return extra;
  } catch (const CLI::ParseError& e) {
    return usage_error(e.what());
  }
  return std::vector<std::string>{};
}

// What "help [SUBCOMMAND...]" prints.
CliExit help_exit(CLI::App& app, const std::string& help_topic, std::vector<std::string> help_topics) {
  if (help_topic.empty()) {
    app.clear();  // help() would otherwise describe the parsed "help" itself
    return CliExit{0, app.help(), ""};
  }
  help_topics.insert(help_topics.begin(), help_topic);
  std::string out;
  for (const std::string& topic : help_topics) {
    try {
      // As "SUBCOMMAND --help" shows it, under the program's name.
      out += app.get_subcommand(topic)->help(app.get_name());
    } catch (const CLI::OptionNotFound&) {
      return usage_error("the subcommand '" + topic + "' wasn't recognized").error();
    }
  }
  return CliExit{0, out, ""};
}

// The checks of the chosen subcommand's arguments that are declared to
// CLI11 otherwise than as constraints.
std::optional<CliExit> check_arguments(const SetUp& s) {
  // Checked here rather than declared to CLI11, whose help would then
  // grow an "Excludes:" note.
  for (const auto& [name, other] : s.arguments.exclusions())
    if (s.app->count(name) > 0 && s.app->count(other) > 0)
      return usage_error(std::string("the argument '") + name + "' cannot be used with '" + other + "'").error();
  for (const Arguments::Argument& a : s.arguments.list())
    if (a.kind == Kind::File)
      if (const auto& value = *std::get<std::optional<std::string>*>(a.target); value && !ends_in_one_of(*value, a.endings))
        return usage_error("invalid value '" + *value + "' for '" + a.names + " <" + a.value_name +
                           ">': the file name must end in " + endings_text(a.endings))
            .error();
  for (const Arguments::Argument& a : s.arguments.list()) {
    if (a.check == nullptr) continue;
    const std::string& value = *std::get<std::string*>(a.target);
    if (auto ok = a.check(value); !ok)
      return usage_error("invalid value '" + value + "' for '" + a.value_name + "': " + one_line(ok.error())).error();
  }
  for (const std::vector<const char*>& group : s.arguments.required_groups()) {
    if (std::any_of(group.begin(), group.end(), [&](const char* name) { return s.app->count(name) > 0; })) continue;
    std::string names;
    for (const char* name : group) names += std::string(names.empty() ? "'" : ", '") + name + "'";
    return usage_error("at least one of " + names + " is required").error();
  }
  return std::nullopt;
}

}  // namespace

std::expected<Cli, CliExit> parse_command_line(std::span<const std::string> all_words,
                                               std::span<const Command> table) {
  std::vector<std::string> directories;
  for (const std::string& word : all_words)
    if (!is_valid_utf8(word)) return usage_error("invalid UTF-8 was detected in one or more arguments");
  auto after_directories = take_directories(all_words, directories);
  if (!after_directories) return std::unexpected(after_directories.error());
  const std::span<const std::string> words = *after_directories;
  // Setting up every subcommand costs a noticeable part of a run's start-up;
  // a command line that names one needs only that one. The overall help,
  // "help" and anything unrecognised get the whole table.
  const Command* named = nullptr;
  if (!words.empty())
    for (const Command& row : table)
      if (row.name == words.front()) named = &row;

  CLI::App app("Corvane Administration Tool", "corvane-ctl");
  app.require_subcommand(1);
  app.fallthrough(false);
  app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::Throw);
  // Taken off the command line before the parse (take_directories); declared
  // for the overall help only, which a command line naming a subcommand
  // never shows.
  std::string help_only;
  if (!named)
    app.add_option("-C", help_only,
                   "Run as if started in DIR: server.toml, client files and relative paths are found there")
        ->type_name("DIR");

  std::vector<SetUp> set_up;
  set_up.reserve(table.size());
  for (const Command& row : table) {
    if (named && named != &row) continue;
    CLI::App* sub = app.add_subcommand(std::string(row.name), std::string(row.help));
    SetUp& s = set_up.emplace_back(SetUp{&row, sub, {}, {}});
    s.record = row.declare(s.arguments);
    declare_on(*s.app, s.arguments);
  }

  // The conventional "help [SUBCOMMAND...]".
  std::string help_topic;
  CLI::App* help = nullptr;
  if (!named) {
    help = app.add_subcommand("help", "Print this message or the help of the given subcommand(s)");
    help->add_option("subcommand", help_topic, "Print help for the subcommand(s)")->type_name("COMMAND");
  }

  if (words.empty()) return std::unexpected(CliExit{2, "", app.help()});
  if (auto refused = refuse_before_parse(app, words, table)) return std::unexpected(std::move(*refused));

  const std::vector<std::string> args = named ? split_joined_values(words, set_up.front().arguments)
                                              : std::vector<std::string>(words.begin(), words.end());
  auto help_topics = run_parse(app, help, std::vector<std::string>(args.rbegin(), args.rend()));  // CLI11's order
  if (!help_topics) return std::unexpected(std::move(help_topics.error()));

  CLI::App* chosen = app.get_subcommands().front();
  if (chosen == help) return std::unexpected(help_exit(app, help_topic, std::move(*help_topics)));
  for (SetUp& s : set_up) {
    if (s.app != chosen) continue;
    if (auto refused = check_arguments(s)) return std::unexpected(std::move(*refused));
    return Cli{s.row, std::move(s.record), std::move(directories)};
  }
  return usage_error("the subcommand '" + chosen->get_name() + "' wasn't recognized");
}

int report_usage_error(std::string_view message) {
  const CliExit exit = usage_error(message).error();
  std::cerr << exit.err << std::flush;
  return exit.status;
}

Cli parse_cli(int argc, char** argv, std::span<const Command> table) {
  std::vector<std::string> words;
  for (int i = 1; i < argc; ++i) words.emplace_back(argv[i]);
  auto cli = parse_command_line(words, table);
  if (cli) return std::move(*cli);
  std::cout << cli.error().out << std::flush;
  std::cerr << cli.error().err << std::flush;
  std::exit(cli.error().status);
}

}  // namespace corvane
