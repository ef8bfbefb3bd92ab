// The export payload's QR code as an image file (PNG or SVG), to hand to
// someone who is not at the server's terminal.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/common/error.h"
#include "core/common/secret.h"
#include "corvane-ctl/qr.h"

namespace corvane {

// The file name endings --qr-file accepts; the ending picks the format.
inline constexpr std::string_view kQrFileEndings[] = {".png", ".svg"};

// Pixels on each side of a module: enough to scan from a phone's screen.
inline constexpr int kQrPixelsPerModule = 8;

// A PNG of 1-bit grayscale, the quiet zone included.
Result<SecretString> render_qr_png(const QrCode& code);

// An SVG on a light background with every dark module in one path, one
// unit a module, sized kQrPixelsPerModule pixels a unit.
SecretString render_qr_svg(const QrCode& code);

// Whether `path` may take a QR code, checked before the command changes
// anything: it must be nothing yet or a regular file (not a link), neither
// server.toml (`config_path`) nor a client file, in a directory that can be
// written. The error is "Failed to write the QR code to {path}" over why.
Result<void> check_qr_file(const std::string& path, const std::string& config_path);

// Encodes `payload` and replaces `path` (ending as kQrFileEndings) with the
// image atomically: 0600, flushed, never through a link. Errors as
// check_qr_file.
Result<void> write_qr_file(const std::string& path, const std::string& config_path, std::string_view payload);

// "✅ Wrote QR code: {path}", or the "❌ " line of `written`'s error.
void report_qr_file(const std::string& path, const Result<void>& written);

// A new client's payload handed out after a change that stands whatever
// happens here: "✅ QR Export Payload: ...", then with `qr` the terminal
// drawing and with `qr_file` the image; a failure of either is a "❌ " line.
void hand_out_payload(const SecretString& payload, bool qr, const std::optional<std::string>& qr_file,
                      const std::string& config_path);

}  // namespace corvane
