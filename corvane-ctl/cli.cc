#include "corvane-ctl/cli.h"

#include <CLI/CLI.hpp>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string_view>
#include <utility>

#include "core/common/text.h"

namespace corvane {

namespace {

constexpr const char* kUsageHint = "Run with --help for more information.";

[[noreturn]] void usage_error(const std::string& message) {
  std::cerr << message << '\n' << kUsageHint << std::endl;
  std::exit(2);
}

CLI::Option* text_option(CLI::App* app, const std::string& names, std::string& target,
                         const std::string& value_name, const std::string& help) {
  return app->add_option(names, target, help)->type_name(value_name);
}

CLI::Option* flag(CLI::App* app, const std::string& name, bool& target, const std::string& help) {
  // A flag takes no value: "--force=yes" is a usage error, and so is a
  // repeated flag.
  return app->add_flag(name, target, help)->disable_flag_override()->multi_option_policy(
      CLI::MultiOptionPolicy::Throw);
}

constexpr std::string_view kSubcommands[] = {"gen-root",    "bootstrap",   "add-client",   "reload",
                                             "status",      "peers",       "push",         "show-client",
                                             "verify-root", "list-clients", "disable-client", "enable-client"};

}  // namespace

Cli parse_cli(int argc, char** argv) {
  // Setting up every subcommand costs a noticeable part of a run's start-up;
  // a command line that names one needs only that one. The overall help,
  // "help" and anything unrecognised get the whole table.
  std::optional<std::string_view> only;
  if (argc > 1)
    for (std::string_view name : kSubcommands)
      if (name == argv[1]) only = name;
  auto wanted = [&](std::string_view name) { return !only || *only == name; };

  CLI::App app("Corvane Administration Tool", "corvane-ctl");
  app.require_subcommand(1);
  app.fallthrough(false);
  app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::Throw);

  GenRoot gen_root;
  CLI::App* gen = nullptr;
  if (wanted("gen-root")) {
    gen = app.add_subcommand("gen-root", "Generate a Root Identity Key from a passphrase");
    text_option(gen, "mantra_file", gen_root.mantra_file, "MANTRA_FILE",
                "Path to file containing passphrase, or \"-\" for stdin")
        ->required();
  }

  Bootstrap bootstrap;
  std::optional<uint16_t> public_port;
  CLI::App* boot = nullptr;
  if (wanted("bootstrap")) {
    boot = app.add_subcommand("bootstrap", "Initialize server configuration");
    text_option(boot, "-l,--listen", bootstrap.endpoint, "ENDPOINT",
                "Listen endpoint (e.g. vpn.example.com:8443). Sets listen_port and public_addr")
        ->required();
    text_option(boot, "-p,--passphrase", bootstrap.mantra_file, "MANTRA_FILE",
                "Path to file containing passphrase/mantra, or \"-\" for stdin")
        ->required();
    flag(boot, "--force", bootstrap.force, "Force overwrite server.toml");
    boot->add_option("--public-port", public_port,
                     "Public port clients connect to, if different from listen port (e.g. 443 "
                     "behind HAProxy)")
        ->type_name("PUBLIC_PORT");
  }

  AddClient add;
  std::optional<std::string> ip;
  CLI::App* addc = nullptr;
  if (wanted("add-client")) {
    addc = app.add_subcommand("add-client", "Add a new client (Appends to server.toml)");
    text_option(addc, "peer_id", add.peer_id, "PEER_ID", "Peer ID (e.g., alice-laptop)")->required();
    flag(addc, "--reload", add.reload, "Automatically reload the local server if running");
    flag(addc, "--sync", add.sync, "Automatically PUSH the config to a remote server");
    text_option(addc, "--control-url", add.control_url, "CONTROL_URL",
                "Control API URL (for reload/sync)")
        ->capture_default_str();
    addc->add_option("--ip", ip, "Requested IP Address (Optional)")->type_name("IP");
    flag(addc, "--qr", add.qr, "Also print the export payload as a QR code in the terminal");
  }

  struct UrlCommand {
    const char* name;
    const char* help;
    const char* default_url;
    std::string url;
    CLI::App* app = nullptr;
  };
  UrlCommand url_commands[] = {
      {"reload", "Reload server configuration via internal API", "http://127.0.0.1:3001/reload", {}},
      {"status", "Show server status via internal API", "http://127.0.0.1:3001/status", {}},
      {"peers", "Show connected peers via internal API", "http://127.0.0.1:3001/peers", {}},
      {"push", "Push local server.toml to remote server", "http://127.0.0.1:3001/sync", {}},
  };
  for (auto& c : url_commands) {
    if (!wanted(c.name)) continue;
    c.app = app.add_subcommand(c.name, c.help);
    c.url = c.default_url;
    text_option(c.app, "--url", c.url, "URL", "Control API URL")->capture_default_str();
  }

  ShowClient show;
  CLI::App* showc = nullptr;
  if (wanted("show-client")) {
    showc = app.add_subcommand("show-client", "Show the QR export payload of an enrolled client");
    text_option(showc, "peer_id", show.peer_id, "PEER_ID", "Peer ID (e.g., alice-laptop)")->required();
    flag(showc, "--qr", show.qr, "Also print it as a QR code in the terminal");
  }

  VerifyRoot verify;
  CLI::App* verifyc = nullptr;
  if (wanted("verify-root")) {
    verifyc = app.add_subcommand("verify-root", "Check that a passphrase still gives the identity key in server.toml");
    text_option(verifyc, "-p,--passphrase", verify.mantra_file, "MANTRA_FILE",
                "Path to file containing passphrase/mantra, or \"-\" for stdin")
        ->required();
  }

  ListClients list;
  CLI::App* listc = nullptr;
  if (wanted("list-clients")) {
    listc = app.add_subcommand("list-clients", "List the clients in server.toml");
    flag(listc, "--json", list.json, "Print the list as JSON");
  }

  SetClientEnabled toggles[2];
  constexpr std::pair<const char*, const char*> kToggles[2] = {
      {"disable-client", "Disable a client (Edits its entry in server.toml)"},
      {"enable-client", "Enable a client (Edits its entry in server.toml)"},
  };
  CLI::App* toggle_apps[2] = {nullptr, nullptr};
  for (int i = 0; i < 2; ++i) {
    if (!wanted(kToggles[i].first)) continue;
    toggle_apps[i] = app.add_subcommand(kToggles[i].first, kToggles[i].second);
    auto& t = toggles[i];
    t.enabled = i == 1;
    text_option(toggle_apps[i], "peer_id", t.peer_id, "PEER_ID", "Peer ID (e.g., alice-laptop)")->required();
    flag(toggle_apps[i], "--reload", t.reload, "Automatically reload the local server if running");
    flag(toggle_apps[i], "--sync", t.sync, "Automatically PUSH the config to a remote server");
    text_option(toggle_apps[i], "--control-url", t.control_url, "CONTROL_URL", "Control API URL (for reload/sync)")
        ->capture_default_str();
  }

  // The conventional "help [SUBCOMMAND]".
  std::string help_topic;
  CLI::App* help = nullptr;
  if (!only) {
    help = app.add_subcommand("help", "Print this message or the help of the given subcommand(s)");
    help->add_option("subcommand", help_topic, "Print help for the subcommand(s)")->type_name("COMMAND");
  }

  if (argc <= 1) {
    std::cerr << app.help();
    std::exit(2);
  }
  for (int i = 1; i < argc; ++i)
    if (!is_valid_utf8(argv[i])) usage_error("invalid UTF-8 was detected in one or more arguments");

  // CLI11 lets a flag take a value equal to its own ("--reload=true"); a flag
  // here takes none at all.
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--") break;
    for (std::string_view name : {"--force=", "--reload=", "--sync=", "--qr=", "--json="})
      if (arg.starts_with(name))
        usage_error("unexpected value '" + std::string(arg.substr(name.size())) + "' for '" +
                    std::string(name.substr(0, name.size() - 1)) + "' found; no more were expected");
  }
  if (argv[1][0] != '-') {
    try {
      app.get_subcommand(argv[1]);
    } catch (const CLI::OptionNotFound&) {
      usage_error("the subcommand '" + std::string(argv[1]) + "' wasn't recognized");
    }
  }

  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    std::cout << app.help();
    std::exit(0);
  } catch (const CLI::CallForAllHelp&) {
    std::cout << app.help("", CLI::AppFormatMode::All);
    std::exit(0);
  } catch (const CLI::ParseError& e) {
    usage_error(e.what());
  }

  auto* chosen = app.get_subcommands().front();
  if (chosen == help) {
    if (help_topic.empty()) {
      app.clear();  // help() would otherwise describe the parsed "help" itself
      std::cout << app.help();
      std::exit(0);
    }
    CLI::App* topic = nullptr;
    try {
      topic = app.get_subcommand(help_topic);
    } catch (const CLI::OptionNotFound&) {
      usage_error("the subcommand '" + help_topic + "' wasn't recognized");
    }
    std::cout << topic->help();
    std::exit(0);
  }

  if (chosen == gen) return Cli{gen_root};
  if (chosen == boot) {
    bootstrap.public_port = public_port;
    return Cli{bootstrap};
  }
  if (chosen == addc) {
    add.ip = ip;
    return Cli{add};
  }
  if (chosen == url_commands[0].app) return Cli{Reload{url_commands[0].url}};
  if (chosen == url_commands[1].app) return Cli{Status{url_commands[1].url}};
  if (chosen == url_commands[2].app) return Cli{Peers{url_commands[2].url}};
  if (chosen == url_commands[3].app) return Cli{Push{url_commands[3].url}};
  if (chosen == showc) return Cli{show};
  if (chosen == verifyc) return Cli{verify};
  if (chosen == listc) return Cli{list};
  return Cli{chosen == toggle_apps[0] ? toggles[0] : toggles[1]};
}

}  // namespace corvane
