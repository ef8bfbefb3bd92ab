// The QR code images read back pixel by pixel (PNG, through zlib's
// inflate) and rectangle by rectangle (SVG) against the encoder's modules.
#include "corvane-ctl/qr_file.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace corvane {
namespace {

// Each byte passes through uint8_t because char may be signed, and a byte such as 0x89 would
// otherwise spread ones over the higher bits. Four bytes must exist from `at` on; nothing here
// checks that.
uint32_t u32_at(std::string_view s, size_t at) {
  return (uint32_t{static_cast<uint8_t>(s[at])} << 24) | (uint32_t{static_cast<uint8_t>(s[at + 1])} << 16) |
         (uint32_t{static_cast<uint8_t>(s[at + 2])} << 8) | uint32_t{static_cast<uint8_t>(s[at + 3])};
}

// Whether the module at (x, y) of the full symbol, quiet zone included, is
// light.
bool light_at(const QrCode& code, int x, int y) {
  // The same rule as the image code's own is_light, which cannot be reached from here. With a
  // quiet zone of 4, x = 3 is margin and x = 4 is the symbol's first column.
  const int cx = x - kQrQuietZone, cy = y - kQrQuietZone;
  return cx < 0 || cy < 0 || cx >= code.width || cy >= code.width || !code.is_dark(cx, cy);
}

QrCode sample_code() {
  auto code = encode_qr("https://example.org/a-sample-payload-of-some-length-0123456789");
  EXPECT_TRUE(code) << code.error().message;
  return std::move(*code);
}

TEST(QrFile, PngIsOneBitGrayscaleWithEightPixelsAModule) {
  const QrCode code = sample_code();
  auto png = render_qr_png(code);
  ASSERT_TRUE(png) << png.error().message;
  const std::string_view bytes = png->view();
  ASSERT_TRUE(bytes.starts_with("\x89PNG\r\n\x1a\n"));

  // Chunks in order, each with a correct CRC.
  std::vector<std::string> types;
  std::string header, packed;
  // Starts after the 8-byte signature.
  for (size_t at = 8; at < bytes.size();) {
    // 12 bytes are the length, type and CRC of a chunk without data, so at least the length and
    // type can be read.
    ASSERT_LE(at + 12, bytes.size());
    const uint32_t length = u32_at(bytes, at);
    const std::string_view type = bytes.substr(at + 4, 4), data = bytes.substr(at + 8, length);
    // Type and data lie side by side in the file, so one call over 4 + length bytes must give what
    // append_chunk reached in two steps.
    uLong crc = crc32(0L, reinterpret_cast<const Bytef*>(bytes.data() + at + 4), 4 + length);
    EXPECT_EQ(u32_at(bytes, at + 8 + length), crc) << type;
    types.emplace_back(type);
    if (type == "IHDR") header = data;
    if (type == "IDAT") packed += data;
    at += 12 + length;
  }
  EXPECT_EQ(types, (std::vector<std::string>{"IHDR", "IDAT", "IEND"}));

  const uint32_t side = static_cast<uint32_t>(code.width + 2 * kQrQuietZone) * kQrPixelsPerModule;
  ASSERT_EQ(header.size(), 13u);
  EXPECT_EQ(u32_at(header, 0), side);
  EXPECT_EQ(u32_at(header, 4), side);
  EXPECT_EQ(header.substr(8), std::string("\x01\x00\x00\x00\x00", 5)) << "1 bit, grayscale, no interlace";

  const size_t row_bytes = 1 + (side + 7) / 8;
  // The spare byte lets a stream one byte too long inflate with Z_OK and then fail the exact size
  // check below.
  std::vector<uint8_t> raw(row_bytes * side + 1);
  uLongf raw_size = raw.size();
  ASSERT_EQ(uncompress(raw.data(), &raw_size, reinterpret_cast<const Bytef*>(packed.data()), packed.size()), Z_OK);
  ASSERT_EQ(raw_size, row_bytes * side);
  for (uint32_t y = 0; y < side; ++y) {
    ASSERT_EQ(raw[y * row_bytes], 0) << "filter type none";
    for (uint32_t x = 0; x < side; ++x) {
      // Undoes the packing, leftmost pixel in the top bit: x = 10 is in the second pixel byte,
      // shifted right by 7 - 2 = 5.
      const bool white = (raw[y * row_bytes + 1 + x / 8] >> (7 - x % 8)) & 1;
      ASSERT_EQ(white, light_at(code, static_cast<int>(x / kQrPixelsPerModule), static_cast<int>(y / kQrPixelsPerModule)))
          << x << "," << y;
    }
  }
}

TEST(QrFile, SvgDrawsTheDarkModulesAsOnePath) {
  const QrCode code = sample_code();
  const SecretString svg = render_qr_svg(code);
  const std::string text(svg.view());
  const int full = code.width + 2 * kQrQuietZone;
  EXPECT_NE(text.find("width=\"" + std::to_string(full * kQrPixelsPerModule) + "\""), std::string::npos);
  EXPECT_NE(text.find("viewBox=\"0 0 " + std::to_string(full) + " " + std::to_string(full) + "\""), std::string::npos);
  // The first and last match being at one position rules out a second path.
  ASSERT_EQ(text.find("<path"), text.rfind("<path")) << "one path";
  EXPECT_NE(text.find("<rect width=\"" + std::to_string(full) + "\" height=\"" + std::to_string(full) + "\" fill=\"#fff\"/>"),
            std::string::npos)
      << "a light background under the quiet zone";

  const size_t d = text.find(" d=\"") + 4;
  const std::string path = text.substr(d, text.find('"', d) - d);
  std::vector<std::vector<bool>> dark(static_cast<size_t>(full), std::vector<bool>(static_cast<size_t>(full)));
  // Nothing but rectangles one module high: "M{x} {y}h{run}v1h-{run}z".
  for (size_t at = 0; at < path.size();) {
    int x = 0, y = 0, run = 0, back = 0, used = 0;
    // %n stores the characters consumed but is not counted in sscanf's result, so 4 means four
    // numbers were read. If the closing "z" is missing the result is still 4 and `used` stays 0,
    // which the next assertion catches.
    ASSERT_EQ(std::sscanf(path.c_str() + at, "M%d %dh%dv1h-%dz%n", &x, &y, &run, &back, &used), 4)
        << "not a rectangle at " << path.substr(at, 20);
    ASSERT_GT(used, 0) << "a rectangle left open at " << path.substr(at, 20);
    EXPECT_EQ(run, back);
    for (int i = 0; i < run; ++i) {
      // Overlapping runs would leave the final grid looking right, so they are caught here. at()
      // throws for a rectangle outside the canvas, which fails the test and keeps the unchecked
      // write below in range.
      ASSERT_FALSE(dark.at(static_cast<size_t>(y)).at(static_cast<size_t>(x + i))) << "drawn twice";
      dark[static_cast<size_t>(y)][static_cast<size_t>(x + i)] = true;
    }
    at += static_cast<size_t>(used);
  }
  // The whole canvas is compared, margin included, so a missing module and a rectangle straying
  // into the quiet zone both fail.
  for (int y = 0; y < full; ++y)
    for (int x = 0; x < full; ++x)
      ASSERT_EQ(dark[static_cast<size_t>(y)][static_cast<size_t>(x)], !light_at(code, x, y)) << x << "," << y;
}

}  // namespace
}  // namespace corvane
