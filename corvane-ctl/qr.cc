#include "corvane-ctl/qr.h"

#include <dlfcn.h>
#include <qrencode.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "core/common/os_error.h"
#include "core/common/secret.h"
#include "corvane-ctl/console.h"

#ifndef CORVANE_QRENCODE_LIBRARY
#error "CORVANE_QRENCODE_LIBRARY must name libqrencode's shared library"
#endif

namespace corvane {

namespace {

struct QrLibrary {
  decltype(&QRcode_encodeString) encode_string = nullptr;
  decltype(&QRcode_free) free_code = nullptr;
};

// Only --qr draws, so libqrencode is loaded then instead of on every start.
// It stays loaded for the rest of the run.
Result<QrLibrary> load_qr_library() {
  static QrLibrary library;
  if (library.encode_string) return library;
  void* handle = ::dlopen(CORVANE_QRENCODE_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* why = ::dlerror();
    return fail("Failed to load the QR code library", {why ? why : CORVANE_QRENCODE_LIBRARY});
  }
  QrLibrary found;
  found.encode_string = reinterpret_cast<decltype(&QRcode_encodeString)>(::dlsym(handle, "QRcode_encodeString"));
  found.free_code = reinterpret_cast<decltype(&QRcode_free)>(::dlsym(handle, "QRcode_free"));
  if (!found.encode_string || !found.free_code)
    return fail("Failed to load the QR code library",
                {std::string(CORVANE_QRENCODE_LIBRARY) + " lacks QRcode_encodeString or QRcode_free"});
  library = found;
  return library;
}

}  // namespace

Result<void> prepare_qr() {
  auto library = load_qr_library();
  if (!library) return std::unexpected(library.error());
  return {};
}

QrCode::~QrCode() {
  if (!dark.empty()) secure_wipe(dark.data(), dark.size());
}

Result<QrCode> encode_qr(std::string_view text) {
  // The library takes a C string.
  if (text.find('\0') != std::string_view::npos) return fail("A QR code cannot carry a NUL character");
  auto library = load_qr_library();
  if (!library) return std::unexpected(library.error());
  const SecretString input(text);
  int last_error = 0;
  constexpr std::pair<QRecLevel, char> kLevels[] = {
      {QR_ECLEVEL_H, 'H'}, {QR_ECLEVEL_Q, 'Q'}, {QR_ECLEVEL_M, 'M'}, {QR_ECLEVEL_L, 'L'}};
  for (auto [level, name] : kLevels) {
    errno = 0;
    QRcode* symbol = library->encode_string(input.c_str(), 0, level, QR_MODE_8, 1);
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
    secure_wipe(symbol->data, count);
    library->free_code(symbol);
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
    // Sized up front: a line describes the seed, and a grown buffer would
    // leave a copy behind.
    line.reserve(16 + 3 * static_cast<size_t>(full));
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
  SecretString block;
  block.reserve(lines.size() * (lines.empty() ? 0 : lines[0].size() + 1));
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) block += '\n';
    block += lines[i];
    wipe_string(lines[i]);
  }
  print_line(block);
  return {};
}

}  // namespace corvane
