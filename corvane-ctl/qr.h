// The export payload as a QR code drawn in the terminal.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/common/error.h"

namespace corvane {

// Light modules around the symbol on every side, as scanners expect.
inline constexpr int kQrQuietZone = 4;

// The modules of one symbol, without the quiet zone, row by row.
struct QrCode {
  int width = 0;
  char level = 'H';           // error correction: 'L', 'M', 'Q' or 'H'
  std::vector<uint8_t> dark;  // 1 for a dark module

  bool is_dark(int x, int y) const { return dark[static_cast<size_t>(y) * static_cast<size_t>(width) + x] != 0; }
  // The modules describe the client's private seed.
  ~QrCode();
};

// Loads the QR code library, so a run that is to draw can fail before it
// changes anything.
Result<void> prepare_qr();

// Encodes `text` byte for byte (8-bit mode, case kept), the smallest version
// at the highest error-correction level that still fits.
Result<QrCode> encode_qr(std::string_view text);

// The symbol and its quiet zone with Unicode half blocks, two module rows
// per line (the last line of an odd count has only its upper half). Light
// modules are drawn as block characters and dark ones as spaces, so the
// plain text scans on the usual dark-background terminal; with `colours`
// every line is set in bright white on black, which keeps that polarity on
// a light-background terminal as well.
std::vector<std::string> render_qr_lines(const QrCode& code, bool colours);

// Encodes and prints `text` as one write; colours when standard output is a
// terminal, so files and pipes get the plain characters.
Result<void> print_qr(std::string_view text);

}  // namespace corvane
