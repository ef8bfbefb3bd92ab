// The terminal QR code: the drawn characters are turned back into modules,
// rendered as an image and read by zbar, which owes nothing to the encoder.
#include "corvane-ctl/qr.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/enrolment/export_payload.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace corvane {
namespace {

using testing::RunOptions;
using testing::TempDir;

// Light (true) and dark modules, quiet zone included, read back from the
// drawn lines: escape sequences skipped, each glyph two rows of one column.
std::vector<std::vector<bool>> modules_of(const std::vector<std::string>& lines) {
  std::vector<std::vector<bool>> rows;
  for (const std::string& line : lines) {
    std::vector<bool> upper, lower;
    for (size_t i = 0; i < line.size();) {
      if (line[i] == '\x1b') {
        i = line.find('m', i) + 1;
        continue;
      }
      struct Glyph {
        std::string text;
        bool up, down;
      };
      static const Glyph glyphs[] = {{"\u2588", true, true}, {"\u2580", true, false}, {"\u2584", false, true}, {" ", false, false}};
      bool found = false;
      for (const Glyph& g : glyphs) {
        if (line.compare(i, g.text.size(), g.text) == 0) {
          upper.push_back(g.up);
          lower.push_back(g.down);
          i += g.text.size();
          found = true;
          break;
        }
      }
      if (!found) {
        ADD_FAILURE() << "unexpected byte " << int(static_cast<unsigned char>(line[i])) << " at " << i;
        return {};
      }
    }
    rows.push_back(upper);
    rows.push_back(lower);
  }
  // An odd number of module rows leaves the last lower half unlit.
  if (!rows.empty() && rows.size() == rows.front().size() + 1) {
    for (bool b : rows.back()) EXPECT_FALSE(b) << "the half line past the symbol must stay unlit";
    rows.pop_back();
  }
  return rows;
}

// Plain PBM (1 = black), each module `scale` pixels square, decoded by
// zbarimg; returns what it read (its trailing line feed removed).
std::string zbar_read(const std::vector<std::vector<bool>>& light, const TempDir& dir, int scale = 6) {
  const size_t n = light.size();
  std::string pbm = "P1\n" + std::to_string(n * scale) + " " + std::to_string(n * scale) + "\n";
  for (size_t y = 0; y < n * scale; ++y) {
    for (size_t x = 0; x < n * scale; ++x) pbm += light[y / scale][x / scale] ? "0 " : "1 ";
    pbm += "\n";
  }
  dir.write("qr.pbm", pbm);
  auto r = testing::run_program("/bin/sh", {"-c", "exec zbarimg --raw -q -- \"$1\"", "sh", dir.file("qr.pbm")});
  EXPECT_EQ(r.status, 0) << "zbarimg: " << r.err;
  if (!r.out.empty() && r.out.back() == '\n') r.out.pop_back();
  return r.out;
}

TEST(Qr, DrawnCodeDecodesToThePayload) {
  const std::string long_id = std::string(120, 'x') + "-\xC3\xA9t\xC3\xA9-" + std::string(60, 'y');
  for (const std::string& peer_id : {std::string("a"), long_id}) {
    ClientConfig client{peer_id, std::string(64, '1'), std::string(64, 'f'), "vpn.example.org:443", false};
    auto payload = encode_export_payload(client);
    ASSERT_TRUE(payload);
    auto code = encode_qr(*payload);
    ASSERT_TRUE(code) << code.error().message;
    EXPECT_EQ(code->level, 'H') << "an export payload fits at the highest level";

    for (bool colours : {false, true}) {
      SCOPED_TRACE(peer_id.size());
      SCOPED_TRACE(colours);
      std::vector<std::string> lines = render_qr_lines(*code, colours);
      const size_t full = static_cast<size_t>(code->width + 2 * kQrQuietZone);
      EXPECT_EQ(lines.size(), (full + 1) / 2);
      for (const std::string& line : lines) {
        EXPECT_EQ(line.starts_with("\x1b[97;40m"), colours);
        EXPECT_EQ(line.ends_with("\x1b[0m"), colours);
        EXPECT_NE(line.back(), ' ') << "no trailing white space";
      }
      auto light = modules_of(lines);
      ASSERT_EQ(light.size(), full);
      for (size_t y = 0; y < full; ++y) {
        ASSERT_EQ(light[y].size(), full);
        for (size_t x = 0; x < full; ++x) {
          const int cx = static_cast<int>(x) - kQrQuietZone, cy = static_cast<int>(y) - kQrQuietZone;
          const bool inside = cx >= 0 && cy >= 0 && cx < code->width && cy < code->width;
          ASSERT_EQ(light[y][x], !inside || !code->is_dark(cx, cy)) << x << "," << y;
        }
      }
      TempDir dir;
      EXPECT_EQ(zbar_read(light, dir), *payload);
    }
  }
}

TEST(Qr, HighestErrorCorrectionThatFits) {
  // 8-bit capacities of version 40: H 1273, Q 1663, M 2331, L 2953 bytes.
  struct Case {
    size_t bytes;
    char level;
  };
  for (const Case& c : {Case{1, 'H'}, Case{1273, 'H'}, Case{1274, 'Q'}, Case{1663, 'Q'}, Case{1664, 'M'},
                        Case{2331, 'M'}, Case{2332, 'L'}, Case{2953, 'L'}}) {
    // Lower-case letters keep the encoder in 8-bit mode throughout.
    auto code = encode_qr(std::string(c.bytes, 'q'));
    ASSERT_TRUE(code) << c.bytes;
    EXPECT_EQ(code->level, c.level) << c.bytes;
  }
  auto too_long = encode_qr(std::string(2954, 'q'));
  ASSERT_FALSE(too_long);
  EXPECT_EQ(too_long.error().message, "Failed to encode the QR code");
  EXPECT_FALSE(encode_qr(std::string("a\0b", 3)));
}

}  // namespace
}  // namespace corvane
