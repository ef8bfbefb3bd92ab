// add-client --qr and show-client --qr: the drawn characters are read back
// into modules, rendered as an image and decoded by zbar, an independent
// reader, which must give exactly the printed export payload.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/ctl_runs.h"
#include "tests/support/http_server.h"
#include "tests/support/payload.h"
#include "tests/support/process.h"
#include "tests/support/server_texts.h"
#include "tests/support/temp_dir.h"

namespace corvane::testing {
namespace {

const std::string& kServerToml = kKeepaliveServer;

// Light (true) and dark modules of the drawn lines; empty on any character
// that is not one of the four glyphs.
std::vector<std::vector<bool>> modules_of(const std::vector<std::string>& lines) {
  struct Glyph {
    std::string text;
    bool up, down;
  };
  const Glyph glyphs[] = {{"\u2588", true, true}, {"\u2580", true, false}, {"\u2584", false, true}, {" ", false, false}};
  std::vector<std::vector<bool>> rows;
  for (const std::string& line : lines) {
    std::vector<bool> upper, lower;
    for (size_t i = 0; i < line.size();) {
      const Glyph* match = nullptr;
      for (const Glyph& g : glyphs)
        if (line.compare(i, g.text.size(), g.text) == 0) match = &g;
      if (match == nullptr) {
        ADD_FAILURE() << "unexpected character at " << i << " of: " << line;
        return {};
      }
      upper.push_back(match->up);
      lower.push_back(match->down);
      i += match->text.size();
    }
    rows.push_back(upper);
    rows.push_back(lower);
  }
  if (!rows.empty() && rows.size() == rows.front().size() + 1) rows.pop_back();
  return rows;
}

// What zbarimg reads from the modules as a PBM image, 6 pixels a module.
std::string zbar_read(const std::vector<std::vector<bool>>& light, const TempDir& dir) {
  const size_t n = light.size(), scale = 6;
  std::string pbm = "P1\n" + std::to_string(n * scale) + " " + std::to_string(n * scale) + "\n";
  for (size_t y = 0; y < n * scale; ++y) {
    for (size_t x = 0; x < n * scale; ++x) pbm += light[y / scale][x / scale] ? "0 " : "1 ";
    pbm += "\n";
  }
  dir.write("qr.pbm", pbm);
  auto r = run_program("/bin/sh", {"-c", "exec zbarimg --raw -q -- \"$1\"", "sh", dir.file("qr.pbm")});
  EXPECT_EQ(r.status, 0) << "zbarimg found no code: " << r.err;
  if (!r.out.empty() && r.out.back() == '\n') r.out.pop_back();
  return r.out;
}

// Checks the drawing that follows the payload line: a square symbol with
// a light quiet zone of at least 4 modules, decoding to the payload.
void expect_qr_of(const std::vector<std::string>& drawn, const std::string& payload, const TempDir& dir) {
  auto light = modules_of(drawn);
  ASSERT_FALSE(light.empty());
  const size_t n = light.size();
  for (const auto& row : light) ASSERT_EQ(row.size(), n) << "not square";
  for (size_t i = 0; i < n; ++i)
    for (size_t k = 0; k < 4; ++k) {
      EXPECT_TRUE(light[k][i] && light[n - 1 - k][i] && light[i][k] && light[i][n - 1 - k]) << "quiet zone at " << i;
    }
  EXPECT_FALSE(light[4][4]) << "the finder pattern's corner is dark, drawn as a space";
  EXPECT_EQ(zbar_read(light, dir), payload);
}

TEST(Qr, AddClientAndShowClientDrawTheSameDecodableCode) {
  const std::string long_id = "lab laptop \xC3\xA9t\xC3\xA9 \"quoted\" " + std::string(180, 'z');
  for (const std::string& peer_id : {std::string("a"), long_id}) {
    SCOPED_TRACE(peer_id);
    TempDir dir;
    dir.write("server.toml", kServerToml);
    auto added = run_ctl({"add-client", peer_id, "--qr"}, {.cwd = dir.path()});
    ASSERT_EQ(added.status, 0) << added.err;
    auto lines = lines_of(added.out);
    ASSERT_GT(lines.size(), 3u + 20u) << added.out;
    ASSERT_TRUE(lines[2].starts_with(kPayloadPrefix)) << lines[2];
    const std::string payload = lines[2].substr(kPayloadPrefix.size());
    const std::vector<std::string> drawn(lines.begin() + 3, lines.end());
    expect_qr_of(drawn, payload, dir);

    auto shown = run_ctl({"show-client", peer_id, "--qr"}, {.cwd = dir.path()});
    ASSERT_EQ(shown.status, 0) << shown.err;
    auto shown_lines = lines_of(shown.out);
    ASSERT_FALSE(shown_lines.empty());
    EXPECT_EQ(shown_lines[0], lines[2]);
    EXPECT_EQ(std::vector<std::string>(shown_lines.begin() + 1, shown_lines.end()), drawn);
  }
}

TEST(Qr, DrawnBeforeTheFollowUpsAndOnlyOnRequest) {
  TempDir dir;
  dir.write("server.toml", kServerToml);
  HttpServer server;
  auto r = run_ctl({"add-client", "a", "--qr", "--reload", "--sync", "--control-url", server.url()}, {.cwd = dir.path()});
  ASSERT_EQ(r.status, 0) << r.err;
  auto lines = lines_of(r.out);
  ASSERT_GT(lines.size(), 7u);
  const std::vector<std::string> tail(lines.end() - 4, lines.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"🔄 Requesting server reload...", "✅ Server reloaded",
                                            "🔄 Syncing config to server...", "✅ Server synced"}));
  const std::vector<std::string> drawn(lines.begin() + 3, lines.end() - 4);
  expect_qr_of(drawn, lines[2].substr(kPayloadPrefix.size()), dir);

  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"add-client", "b"}, std::vector<std::string>{"show-client", "b"}}) {
    auto plain = run_ctl(args, {.cwd = dir.path()});
    ASSERT_EQ(plain.status, 0) << plain.err;
    EXPECT_EQ(lines_of(plain.out).size(), args[0] == "add-client" ? 3u : 1u) << plain.out;
  }
}

// libqrencode is loaded only to draw: without it a plain enrolment works,
// and a run asked to draw stops before it writes or prints anything.
TEST(Qr, MissingLibraryStopsOnlyARunThatDraws) {
  TempDir dir;
  dir.write("server.toml", kServerToml);
  const RunOptions without_qrencode{
      .cwd = dir.path(), .env = preloaded(CORVANE_REFUSE_DLOPEN_SHIM, {"CORVANE_TEST_REFUSE_DLOPEN=libqrencode"})};
  auto plain = run_ctl({"add-client", "a"}, without_qrencode);
  ASSERT_EQ(plain.status, 0) << plain.err;
  const std::string after_a = dir.read("server.toml");

  for (const std::vector<std::string>& args : {std::vector<std::string>{"add-client", "b", "--qr"},
                                               std::vector<std::string>{"show-client", "a", "--qr"}}) {
    auto r = run_ctl(args, without_qrencode);
    EXPECT_EQ(r.status, 1) << args[0];
    EXPECT_EQ(r.out, "") << args[0];
    EXPECT_TRUE(r.err.starts_with("Error: Failed to load the QR code library")) << r.err;
    EXPECT_NE(r.err.find("refused-by-test"), std::string::npos) << r.err;
  }
  EXPECT_EQ(dir.read("server.toml"), after_a);
  EXPECT_FALSE(dir.exists("b.client.toml"));
}

}  // namespace
}  // namespace corvane::testing
