#include "corvane-ctl/qr.h"

#include <openssl/crypto.h>
#include <qrencode.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "core/common/files.h"
#include "core/common/secret.h"
#include "corvane-ctl/console.h"

namespace corvane {

QrCode::~QrCode() {
  if (!dark.empty()) OPENSSL_cleanse(dark.data(), dark.size());
}

Result<QrCode> encode_qr(std::string_view text) {
  // The library takes a C string.
  if (text.find('\0') != std::string_view::npos) return fail("A QR code cannot carry a NUL character");
  const std::string input(text);
  int last_error = 0;
  constexpr std::pair<QRecLevel, char> kLevels[] = {
      {QR_ECLEVEL_H, 'H'}, {QR_ECLEVEL_Q, 'Q'}, {QR_ECLEVEL_M, 'M'}, {QR_ECLEVEL_L, 'L'}};
  for (auto [level, name] : kLevels) {
    errno = 0;
    QRcode* symbol = QRcode_encodeString(input.c_str(), 0, level, QR_MODE_8, 1);
    if (symbol == nullptr) {
      last_error = errno;
      // Only "does not fit" is worth a lower level; anything else stays.
      if (last_error == ERANGE) continue;
      break;
    }
    QrCode code;
    code.width = symbol->width;
    code.level = name;
    const size_t count = static_cast<size_t>(symbol->width) * static_cast<size_t>(symbol->width);
    code.dark.resize(count);
    // Bit 0 of each byte is the module's colour; the rest are encoder flags.
    for (size_t i = 0; i < count; ++i) code.dark[i] = symbol->data[i] & 1;
    OPENSSL_cleanse(symbol->data, count);
    QRcode_free(symbol);
    return code;
  }
  return fail("Failed to encode the QR code", {os_error_text(last_error != 0 ? last_error : EINVAL)});
}

std::vector<std::string> render_qr_lines(const QrCode& code, bool colours) {
  const int full = code.width + 2 * kQrQuietZone;
  auto light = [&](int x, int y) {
    const int cx = x - kQrQuietZone;
    const int cy = y - kQrQuietZone;
    if (cx < 0 || cy < 0 || cx >= code.width || cy >= code.width) return true;
    return !code.is_dark(cx, cy);
  };
  std::vector<std::string> lines;
  for (int y = 0; y < full; y += 2) {
    std::string line;
    if (colours) line += "\x1b[97;40m";
    for (int x = 0; x < full; ++x) {
      const bool upper = light(x, y);
      // Past the last row nothing is drawn, so the lower half stays unlit.
      const bool lower = y + 1 < full && light(x, y + 1);
      if (upper && lower) line += "\u2588";       // █
      else if (upper) line += "\u2580";           // ▀
      else if (lower) line += "\u2584";           // ▄
      else line += ' ';
    }
    if (colours) line += "\x1b[0m";
    lines.push_back(std::move(line));
  }
  return lines;
}

Result<void> print_qr(std::string_view text) {
  auto code = encode_qr(text);
  if (!code) return std::unexpected(code.error());
  std::vector<std::string> lines = render_qr_lines(*code, ::isatty(STDOUT_FILENO) == 1);
  std::string block;
  block.reserve(lines.size() * (lines.empty() ? 0 : lines[0].size() + 1));
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) block += '\n';
    block += lines[i];
    wipe_string(lines[i]);
  }
  print_line(block);
  wipe_string(block);
  return {};
}

}  // namespace corvane
