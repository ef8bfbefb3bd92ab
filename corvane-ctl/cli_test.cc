#include "corvane-ctl/cli.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

namespace corvane {
namespace {

Cli parse(std::initializer_list<std::string> words) {
  std::vector<std::string> args{"corvane-ctl"};
  args.insert(args.end(), words);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  return parse_cli(static_cast<int>(args.size()), argv.data());
}

TEST(ParseCli, AddClientDefaults) {
  auto cmd = std::get<AddClient>(parse({"add-client", "alice"}).command);
  EXPECT_EQ(cmd.peer_id, "alice");
  EXPECT_FALSE(cmd.reload);
  EXPECT_FALSE(cmd.sync);
  EXPECT_EQ(cmd.control_url, "http://127.0.0.1:3001");
  EXPECT_FALSE(cmd.ip.has_value());
}

TEST(ParseCli, AddClientAllOptions) {
  auto cmd = std::get<AddClient>(
      parse({"add-client", "bob", "--reload", "--sync", "--control-url", "http://h:1", "--ip", ""}).command);
  EXPECT_TRUE(cmd.reload);
  EXPECT_TRUE(cmd.sync);
  EXPECT_EQ(cmd.control_url, "http://h:1");
  ASSERT_TRUE(cmd.ip.has_value());
  EXPECT_EQ(*cmd.ip, "");
}

TEST(ParseCli, BootstrapShortAndLongFormsAgree) {
  auto s = std::get<Bootstrap>(parse({"bootstrap", "-l", "h:8443", "-p", "-"}).command);
  auto l = std::get<Bootstrap>(parse({"bootstrap", "--listen", "h:8443", "--passphrase", "-"}).command);
  auto eq = std::get<Bootstrap>(parse({"bootstrap", "--listen=h:8443", "--passphrase=-"}).command);
  for (const auto& b : {s, l, eq}) {
    EXPECT_EQ(b.endpoint, "h:8443");
    EXPECT_EQ(b.mantra_file, "-");
    EXPECT_FALSE(b.force);
    EXPECT_FALSE(b.public_port.has_value());
  }
}

TEST(ParseCli, PublicPortBounds) {
  EXPECT_EQ(std::get<Bootstrap>(parse({"bootstrap", "-l", ":1", "-p", "m", "--public-port", "0"}).command).public_port, 0);
  EXPECT_EQ(std::get<Bootstrap>(parse({"bootstrap", "-l", ":1", "-p", "m", "--public-port", "65535", "--force"}).command)
                .public_port,
            65535);
}

TEST(ParseCli, UrlCommandDefaults) {
  EXPECT_EQ(std::get<Reload>(parse({"reload"}).command).url, "http://127.0.0.1:3001/reload");
  EXPECT_EQ(std::get<Status>(parse({"status"}).command).url, "http://127.0.0.1:3001/status");
  EXPECT_EQ(std::get<Peers>(parse({"peers"}).command).url, "http://127.0.0.1:3001/peers");
  EXPECT_EQ(std::get<Push>(parse({"push"}).command).url, "http://127.0.0.1:3001/sync");
  EXPECT_EQ(std::get<Push>(parse({"push", "--url", "x"}).command).url, "x");
}

TEST(ParseCli, TextValuesPassUnchanged) {
  EXPECT_EQ(std::get<GenRoot>(parse({"gen-root", "-"}).command).mantra_file, "-");
  EXPECT_EQ(std::get<GenRoot>(parse({"gen-root", " spaced file "}).command).mantra_file, " spaced file ");
}

}  // namespace
}  // namespace corvane
