/*
 * Converts bytes to and from Bech32 text. Encoding regroups the bytes into 5-bit values, appends a
 * checksum over prefix and values, and maps each value to a character; decoding goes the other way
 * and hands out bytes only when checksum and padding are right. Both share expanded_hrp and
 * polymod, so the two directions agree on what the checksum covers.
 */
#include "core/backup/bech32.h"

#include <array>

#include "core/common/text.h"

namespace corvane {

namespace {

// A character's position is its 5-bit value. '1' is not among them, which lets the decoder take
// the last '1' as the separator.
constexpr std::string_view kAlphabet = "qpzry9x8gf2tvdw0s3jn54khce6mua7l";

uint32_t polymod(std::span<const uint8_t> values) {
  static constexpr std::array<uint32_t, 5> kGenerator{0x3b6a57b2, 0x26508e6d, 0x1ea119fa, 0x3d4233dd, 0x2a1462b3};
  uint32_t check = 1;
  for (const uint8_t v : values) {
    const uint32_t top = check >> 25;
    check = ((check & 0x1ffffff) << 5) ^ v;
    for (size_t i = 0; i < kGenerator.size(); ++i)
      if ((top >> i) & 1) check ^= kGenerator[i];
  }
  return check;
}

// Puts the high three bits of each character first, then 0, then the low five: "age" gives 3 3 3 0
// 1 7 5.
std::vector<uint8_t> expanded_hrp(std::string_view hrp) {
  std::vector<uint8_t> out;
  for (const char c : hrp) out.push_back(static_cast<uint8_t>(c) >> 5);
  out.push_back(0);
  for (const char c : hrp) out.push_back(static_cast<uint8_t>(c) & 31);
  return out;
}

}  // namespace

SecretString bech32_encode(std::string_view hrp, std::span<const uint8_t> data) {
  std::vector<uint8_t> groups;
  uint32_t acc = 0;
  int bits = 0;
  for (const uint8_t byte : data) {
    acc = (acc << 8) | byte;
    bits += 8;
    while (bits >= 5) {
      bits -= 5;
      groups.push_back((acc >> bits) & 31);
    }
  }
  // Left-over bits are padded with zeros on the right: the single byte 0xff gives 31, then 111
  // becomes 11100, which is 28.
  if (bits > 0) groups.push_back((acc << (5 - bits)) & 31);
  acc = 0;

  std::vector<uint8_t> values = expanded_hrp(hrp);
  values.insert(values.end(), groups.begin(), groups.end());
  values.insert(values.end(), 6, 0);
  // The six zeros hold the checksum's place; XOR 1 makes the finished string's remainder 1, the
  // value bech32_decode looks for.
  const uint32_t checksum = polymod(values) ^ 1;
  secure_wipe(values.data(), values.size());

  SecretString out(hrp);
  out += "1";
  for (const uint8_t g : groups) out += kAlphabet[g];
  for (int i = 0; i < 6; ++i) out += kAlphabet[(checksum >> (5 * (5 - i))) & 31];
  secure_wipe(groups.data(), groups.size());
  return out;
}

Result<Bech32> bech32_decode(std::string_view text) {
  bool lower = false, upper = false;
  for (const char c : text) {
    if (c < 33 || c > 126) return fail("Invalid Bech32 string", {"a character outside printable ASCII"});
    lower = lower || (c >= 'a' && c <= 'z');
    upper = upper || (c >= 'A' && c <= 'Z');
  }
  if (lower && upper) return fail("Invalid Bech32 string", {"mixed case"});
  const size_t separator = text.rfind('1');
  if (separator == std::string_view::npos || separator == 0 || text.size() - separator - 1 < 6)
    return fail("Invalid Bech32 string", {"no separator or checksum"});

  Bech32 out;
  for (const char c : text.substr(0, separator)) out.hrp += ascii_lower(c);
  std::vector<uint8_t> values = expanded_hrp(out.hrp);
  const size_t data_start = values.size();
  for (const char c : text.substr(separator + 1)) {
    const size_t at = kAlphabet.find(ascii_lower(c));
    if (at == std::string_view::npos) {
      secure_wipe(values.data(), values.size());
      return fail("Invalid Bech32 string", {"a character outside its alphabet"});
    }
    values.push_back(static_cast<uint8_t>(at));
  }
  const bool sound = polymod(values) == 1;
  uint32_t acc = 0;
  int bits = 0;
  for (size_t i = data_start; sound && i + 6 < values.size(); ++i) {
    acc = (acc << 5) | values[i];
    bits += 5;
    if (bits >= 8) {
      bits -= 8;
      out.data.push_back(static_cast<uint8_t>(acc >> bits));
    }
  }
  // 32 bytes take 52 values, or 260 bits, which leaves 4 padding bits. Five or more would be a
  // whole value without data.
  const bool padding_clean = bits < 5 && (acc & ((1u << bits) - 1)) == 0;
  acc = 0;
  secure_wipe(values.data(), values.size());
  if (!sound) return fail("Invalid Bech32 string", {"its checksum does not match"});
  if (!padding_clean) {
    secure_wipe(out.data.data(), out.data.size());
    return fail("Invalid Bech32 string", {"padding bits are set"});
  }
  return out;
}

}  // namespace corvane
