/*
 * Turns an export payload into a PNG or SVG file and reports how that went. write_qr_file runs
 * check_qr_file, encodes the payload, renders it by the path's ending and writes the result;
 * check_qr_file can also be called alone, before a command changes anything. hand_out_payload
 * prints the payload first, so a failed drawing or image still leaves the user with it. The symbol
 * describes a private seed, so its pixels and path steps are held in SecretString or wiped after
 * use.
 */
#include "corvane-ctl/qr_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstdint>
#include <optional>
#include <vector>

#include "core/common/escape.h"
#include "core/common/file_change.h"
#include "core/common/file_util.h"
#include "core/enrolment/client_file.h"
#include "corvane-ctl/console.h"

namespace corvane {

namespace {

// Most significant byte first, as PNG stores integers, whatever the host's own order: 232 (0xE8)
// becomes 00 00 00 E8.
void append_u32(SecretString& out, uint32_t v) {
  const char bytes[4] = {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                         static_cast<char>(v)};
  out.append({bytes, 4});
}

// Length, type, data and the CRC of type and data.
void append_chunk(SecretString& out, std::string_view type, std::string_view data) {
  // The length counts the data alone, not the type or the CRC, so an empty IEND chunk has length 0
  // and still takes 12 bytes.
  append_u32(out, static_cast<uint32_t>(data.size()));
  out.append(type);
  out.append(data);
  uLong crc = ::crc32(0L, Z_NULL, 0);
  crc = ::crc32(crc, reinterpret_cast<const Bytef*>(type.data()), static_cast<uInt>(type.size()));
  // A null buffer would restart the CRC instead of adding nothing.
  if (!data.empty()) crc = ::crc32(crc, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size()));
  append_u32(out, static_cast<uint32_t>(crc));
}

// Here x and y count modules from the corner of the quiet zone: with a zone of 4, x = 4 is column
// 0 of the symbol. The range test must come first, because is_dark indexes the modules without
// checking.
bool is_light(const QrCode& code, int x, int y) {
  const int cx = x - kQrQuietZone, cy = y - kQrQuietZone;
  if (cx < 0 || cy < 0 || cx >= code.width || cy >= code.width) return true;
  return !code.is_dark(cx, cy);
}

// The scan lines: a filter byte (none) and the row's pixels, eight to a
// byte, most significant first, 1 for white.
std::vector<uint8_t> png_scan_lines(const QrCode& code, uint32_t pixels) {
  // Pixels are rounded up to whole bytes, plus one for the filter. A symbol 21 modules wide gives
  // (21 + 8) * 8 = 232 pixels, so 1 + 29 = 30 bytes a row.
  const size_t row_bytes = 1 + (pixels + 7) / 8;
  // The zero fill already sets each filter byte to "none" and each pixel to black, so the loop
  // only has to set the white ones.
  std::vector<uint8_t> raw(row_bytes * pixels, 0);
  for (uint32_t py = 0; py < pixels; ++py) {
    uint8_t* row = raw.data() + py * row_bytes;
    for (uint32_t px = 0; px < pixels; ++px)
      if (is_light(code, static_cast<int>(px / kQrPixelsPerModule), static_cast<int>(py / kQrPixelsPerModule)))
        row[1 + px / 8] |= static_cast<uint8_t>(0x80u >> (px % 8));
  }
  return raw;
}

Error write_error(const std::string& path, Error cause) {
  return Error::wrap("Failed to write the QR code to " + escaped(path, EscapeStyle::Display), cause);
}

// Inode numbers are unique only within one device, so both must match.
bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Why the existing file `st` at `path` is server.toml or a client file, if
// it is one: by name, or as another name (a hard link) of one of them.
std::optional<std::string> configuration_file(const std::string& path, const struct stat* st,
                                              const std::string& config_path) {
  // Names are judged before anything else because this needs no existing file: a path that is
  // still free is refused too if it ends like a client file.
  const std::string name = base_name(path);
  if (name.ends_with(kClientFileSuffix)) return "it is a client file";
  struct stat dir, config_dir;
  // The directories are compared by identity, not spelling, so "./server.toml" and an absolute
  // path to the same place both match, even when server.toml does not exist.
  if (name == base_name(config_path) && ::stat(dir_of(path).c_str(), &dir) == 0 &&
      ::stat(dir_of(config_path).c_str(), &config_dir) == 0 && same_file(dir, config_dir))
    return "it is " + escaped(config_path, EscapeStyle::Display);
  // With nothing at the path there can be no second name for a file, so the searches below are
  // skipped.
  if (st == nullptr) return std::nullopt;

  struct stat other;
  if (::stat(config_path.c_str(), &other) == 0 && same_file(*st, other))
    return "it is " + escaped(config_path, EscapeStyle::Display);
  // Client files live beside server.toml.
  const std::string config_dir_path = dir_of(config_path);
  DIR* listing = ::opendir(config_dir_path.c_str());
  if (listing == nullptr) return std::nullopt;
  std::optional<std::string> found;
  while (const dirent* entry = ::readdir(listing)) {
    const std::string_view entry_name = entry->d_name;
    if (!entry_name.ends_with(kClientFileSuffix)) continue;
    const std::string entry_path =
        config_dir_path == "." ? std::string(entry_name) : config_dir_path + "/" + std::string(entry_name);
    if (::stat(entry_path.c_str(), &other) == 0 && same_file(*st, other)) {
      found = "it is the client file " + escaped(entry_path, EscapeStyle::Display);
      break;
    }
  }
  ::closedir(listing);
  return found;
}

}  // namespace

Result<SecretString> render_qr_png(const QrCode& code) {
  const uint32_t pixels = static_cast<uint32_t>(code.width + 2 * kQrQuietZone) * kQrPixelsPerModule;
  // The pixels draw the client's private seed: every buffer is wiped.
  std::vector<uint8_t> raw = png_scan_lines(code, pixels);
  // compressBound gives the largest size the output can take, so compress2 cannot run out of room.
  // packed_size goes in as the capacity and comes back as the length used.
  uLongf packed_size = ::compressBound(static_cast<uLong>(raw.size()));
  std::vector<uint8_t> packed(packed_size);
  const int rc = ::compress2(packed.data(), &packed_size, raw.data(), static_cast<uLong>(raw.size()), Z_BEST_COMPRESSION);
  secure_wipe(raw.data(), raw.size());
  if (rc != Z_OK) {
    // A failed call may already have written part of the output, so the whole buffer is wiped here
    // as well.
    secure_wipe(packed.data(), packed.size());
    return fail("Failed to compress the QR code image", {::zError(rc)});
  }

  SecretString png;
  // Signature and chunk framing take 8 + 25 + 12 + 12 = 57 bytes around the compressed data, so 64
  // covers them and the string does not grow while it is filled.
  png.reserve(64 + packed_size);
  png.append("\x89PNG\r\n\x1a\n");
  SecretString header;
  append_u32(header, pixels);
  append_u32(header, pixels);
  // Bit depth 1, grayscale, deflate, no filter choice, no interlace.
  header.append({"\x01\x00\x00\x00\x00", 5});
  append_chunk(png, "IHDR", header);
  append_chunk(png, "IDAT", {reinterpret_cast<const char*>(packed.data()), packed_size});
  secure_wipe(packed.data(), packed.size());
  append_chunk(png, "IEND", {});
  return png;
}

SecretString render_qr_svg(const QrCode& code) {
  const int full = code.width + 2 * kQrQuietZone;
  SecretString svg;
  svg.reserve(512 + static_cast<size_t>(code.width) * static_cast<size_t>(code.width) * 4);
  svg.append(fmt::format(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"{0}\" height=\"{0}\" viewBox=\"0 0 {1} {1}\" "
      "shape-rendering=\"crispEdges\">\n"
      "<rect width=\"{1}\" height=\"{1}\" fill=\"#fff\"/>\n"
      "<path fill=\"#000\" d=\"",
      full * kQrPixelsPerModule, full));
  // Each run of dark modules in a row is one rectangle.
  for (int y = 0; y < code.width; ++y) {
    for (int x = 0; x < code.width;) {
      if (!code.is_dark(x, y)) {
        ++x;
        continue;
      }
      // Seven dark modules from column 0 of row 0 become "M4 4h7v1h-7z": right 7, down 1, back 7,
      // closed. The offset of 4 is the quiet zone, and x then jumps to the end of the run.
      int end = x;
      while (end < code.width && code.is_dark(end, y)) ++end;
      const int run = end - x;
      std::string step = fmt::format("M{} {}h{}v1h-{}z", x + kQrQuietZone, y + kQrQuietZone, run, run);
      svg.append(step);
      wipe_string(step);
      x = end;
    }
  }
  svg.append("\"/>\n</svg>\n");
  return svg;
}

// check_replaceable has to come first: it refuses links, so the lstat below describes the file
// itself and its device and inode can be compared with the configuration files'.
Result<void> check_qr_file(const std::string& path, const std::string& config_path) {
  if (auto replaceable = check_replaceable(path, LinkPolicy::Refuse); !replaceable)
    return std::unexpected(write_error(path, replaceable.error()));
  struct stat st;
  const bool exists = ::lstat(path.c_str(), &st) == 0;
  if (auto why = configuration_file(path, exists ? &st : nullptr, config_path))
    return std::unexpected(write_error(path, Error(*why)));
  // A directory that cannot take the file fails here rather than after the
  // command's own change.
  if (::faccessat(AT_FDCWD, dir_of(path).c_str(), W_OK | X_OK, AT_EACCESS) != 0)
    return std::unexpected(write_error(path, os_error(errno)));
  return {};
}

// The check is repeated even if the caller made it earlier, since the file system may have changed
// between the two.
Result<void> write_qr_file(const std::string& path, const std::string& config_path, std::string_view payload) {
  if (auto ok = check_qr_file(path, config_path); !ok) return ok;
  auto code = encode_qr(payload);
  if (!code) return std::unexpected(write_error(path, code.error()));
  // The parse has already held the name to kQrFileEndings.
  Result<SecretString> image = path.ends_with(".svg") ? Result<SecretString>(render_qr_svg(*code)) : render_qr_png(*code);
  if (!image) return std::unexpected(write_error(path, image.error()));
  // It holds a private key: no kill may leave a copy under another name.
  if (auto written = write_private_file(path, image->view()); !written)
    return std::unexpected(write_error(path, written.error()));
  return {};
}

// A failure ends here as a printed line; the caller gets nothing back to act on.
void report_qr_file(const std::string& path, const Result<void>& written) {
  if (written) {
    print_line("✅ Wrote QR code: " + escaped(path, EscapeStyle::Display));
    return;
  }
  print_line("❌ " + one_line(written.error()));
}

// Both extras are tried independently: a failed terminal drawing does not stop the image from
// being written.
void hand_out_payload(const SecretString& payload, bool qr, const std::optional<std::string>& qr_file,
                      const std::string& config_path) {
  print_line(secret_concat({"✅ QR Export Payload: ", payload}));
  if (qr)
    if (auto drawn = print_qr(payload); !drawn)
      print_line(fmt::format("❌ {}{}{}", drawn.error().message, drawn.error().causes.empty() ? "" : ": ",
                             drawn.error().causes.empty() ? "" : drawn.error().causes.front()));
  if (qr_file) report_qr_file(*qr_file, write_qr_file(*qr_file, config_path, payload));
}

}  // namespace corvane
