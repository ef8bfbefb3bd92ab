#include "core/enrolment/export_payload.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <zlib.h>

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace corvane {
namespace {

const std::string kSeed = "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60";
const std::string kServer = "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a";

// URL-safe Base64 without padding, decoded through OpenSSL's standard decoder.
std::vector<uint8_t> base64_url_decode(const std::string& text) {
  std::string std_text = text;
  for (char& c : std_text) {
    if (c == '-') c = '+';
    else if (c == '_') c = '/';
  }
  size_t pad = (4 - std_text.size() % 4) % 4;
  std_text.append(pad, '=');
  std::vector<uint8_t> out(std_text.size() / 4 * 3);
  int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(std_text.data()),
                          static_cast<int>(std_text.size()));
  EXPECT_GE(n, 0) << text;
  out.resize(n < 0 ? 0 : static_cast<size_t>(n) - pad);
  return out;
}

// Gunzips exactly one member and insists that it fills the whole input.
std::string gunzip(const std::vector<uint8_t>& bytes) {
  z_stream s{};
  EXPECT_EQ(inflateInit2(&s, 15 + 16), Z_OK);
  s.next_in = const_cast<Bytef*>(bytes.data());
  s.avail_in = static_cast<uInt>(bytes.size());
  std::string out(4096, '\0');
  s.next_out = reinterpret_cast<Bytef*>(out.data());
  s.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(inflate(&s, Z_FINISH), Z_STREAM_END);
  EXPECT_EQ(s.avail_in, 0u);
  out.resize(s.total_out);
  inflateEnd(&s);
  return out;
}

struct Case {
  ClientConfig config;
  std::string json;  // the exact compact JSON text
};

const Case kCases[] = {
    {{"alice-laptop", kSeed, kServer, "vpn.example.org:8443", false},
     "{\"i\":\"alice-laptop\",\"k\":\"" + kSeed + "\",\"s\":\"" + kServer +
         "\",\"e\":\"vpn.example.org:8443\",\"l\":false}"},
    {{"say \"hi\"", kSeed, kServer, "gw:443", false},
     "{\"i\":\"say \\\"hi\\\"\",\"k\":\"" + kSeed + "\",\"s\":\"" + kServer + "\",\"e\":\"gw:443\",\"l\":false}"},
    {{"caf\xC3\xA9 \xE2\x9C\x93", kSeed, kServer, "h\xC3\xB6st:1", false},
     "{\"i\":\"caf\xC3\xA9 \xE2\x9C\x93\",\"k\":\"" + kSeed + "\",\"s\":\"" + kServer +
         "\",\"e\":\"h\xC3\xB6st:1\",\"l\":false}"},
    // Slash and DEL stay as they are; control characters take their escapes.
    {{"a\\b/c\x7f", "", "", std::string("\b\t\n\f\r\x01\x1f", 7) + std::string(1, '\0'), true},
     "{\"i\":\"a\\\\b/c\x7f\",\"k\":\"\",\"s\":\"\",\"e\":\"\\b\\t\\n\\f\\r\\u0001\\u001f\\u0000\",\"l\":true}"},
};

TEST(ExportJson, CompactMembersInOrderWithFixedEscaping) {
  for (const auto& c : kCases) EXPECT_EQ(export_json(c.config), c.json);
}

TEST(ExportPayload, DecodesBackToTheJsonAndTheFiveValues) {
  for (const auto& c : kCases) {
    auto payload = encode_export_payload(c.config);
    ASSERT_TRUE(payload) << payload.error().message;
    std::vector<uint8_t> gz = base64_url_decode(payload->str());
    std::string json = gunzip(gz);
    EXPECT_EQ(json, c.json);
    auto parsed = nlohmann::json::parse(json);
    ASSERT_EQ(parsed.size(), 5u);
    EXPECT_EQ(parsed["i"], c.config.peer_id);
    EXPECT_EQ(parsed["k"], c.config.identity_key.str());
    EXPECT_EQ(parsed["s"], c.config.server_public_key);
    EXPECT_EQ(parsed["e"], c.config.server_endpoint);
    EXPECT_EQ(parsed["l"], c.config.tls);

    // Fixed header: no name, mtime 0, extra flags 0, OS 255.
    ASSERT_GT(gz.size(), 18u);
    const std::vector<uint8_t> header = {0x1f, 0x8b, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xff};
    EXPECT_EQ(std::vector<uint8_t>(gz.begin(), gz.begin() + 10), header);
    EXPECT_TRUE(payload->starts_with("H4sIAAAAAAAA_")) << payload->view();
    // Trailer: CRC-32 and length of the JSON bytes, least significant first.
    auto le32 = [&](size_t at) {
      return uint32_t{gz[at]} | uint32_t{gz[at + 1]} << 8 | uint32_t{gz[at + 2]} << 16 | uint32_t{gz[at + 3]} << 24;
    };
    uLong crc = crc32(0, reinterpret_cast<const Bytef*>(c.json.data()), static_cast<uInt>(c.json.size()));
    EXPECT_EQ(le32(gz.size() - 8), static_cast<uint32_t>(crc));
    EXPECT_EQ(le32(gz.size() - 4), static_cast<uint32_t>(c.json.size()));

    // URL-safe alphabet only, no padding, and the length that implies.
    for (char ch : *payload)
      EXPECT_TRUE((ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '-' ||
                  ch == '_')
          << "character " << int(ch);
    size_t n = gz.size();
    EXPECT_EQ(payload->size(), n / 3 * 4 + (n % 3 == 1 ? 2 : n % 3 == 2 ? 3 : 0));

    // The same record gives the same payload.
    EXPECT_EQ(encode_export_payload(c.config), payload);
  }
}

TEST(ExportPayload, AllPaddingRemaindersDecode) {
  // Peer ids of growing length walk the gzip size through every remainder
  // modulo 3, so each tail form of the encoder is decoded at least once.
  std::vector<bool> seen(3, false);
  std::string id;
  for (int i = 0; i < 12; ++i) {
    id += static_cast<char>('a' + i * 7 % 26);
    ClientConfig config{id, kSeed, kServer, "gw:1", false};
    auto payload = encode_export_payload(config);
    ASSERT_TRUE(payload);
    std::vector<uint8_t> gz = base64_url_decode(payload->str());
    seen[gz.size() % 3] = true;
    EXPECT_EQ(gunzip(gz), export_json(config));
  }
  EXPECT_EQ(seen, std::vector<bool>(3, true));
}

TEST(ExportPayload, TextThatIsNotUtf8CannotBeSerialised) {
  auto payload = encode_export_payload({"bad\xC3", kSeed, kServer, "gw:1", false});
  ASSERT_FALSE(payload);
  EXPECT_EQ(payload.error().message, "JSON serialization failed");
  EXPECT_EQ(payload.error().causes.size(), 1u);
}

}  // namespace
}  // namespace corvane
