/*
 * Turns a client config into one compact text: JSON, compressed with gzip, then encoded as
 * URL-safe Base64. encode_export_payload checks the strings for UTF-8 first and then runs the
 * three steps in order; the check and the compression are where it reports failure. Each stage
 * carries the private key, so the text stages are returned as SecretString and the gzip bytes are
 * wiped once encoded.
 */
#include "core/enrolment/export_payload.h"

#include <zlib.h>

#include <cstdint>
#include <string_view>
#include <vector>

#include "core/common/escape.h"
#include "core/common/secret.h"
#include "core/common/text.h"

namespace corvane {

namespace {

std::string zlib_error_text(int code, const z_stream& stream) {
  if (stream.msg != nullptr) return stream.msg;
  return zError(code);
}

// One gzip member, level 6, with a fixed header (mtime 0, OS 255) so that
// the same JSON always compresses to the same bytes.
Result<std::vector<uint8_t>> gzip(std::string_view data) {
  z_stream stream{};
  // 15 is the largest window, 32 KiB; adding 16 asks zlib for a gzip wrapper in place of its own.
  int rc = deflateInit2(&stream, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
  if (rc != Z_OK) return fail("Gzip compression failed", {zlib_error_text(rc, stream)});

  gz_header header{};
  header.text = 0;
  header.time = 0;
  header.os = 255;
  header.hcrc = 0;
  std::vector<uint8_t> out(deflateBound(&stream, static_cast<uLong>(data.size())) + 32);
  // Ends the stream and wipes the output, which may already hold compressed key material. It is
  // for use only after deflateInit2 has succeeded.
  auto give_up = [&](const char* message, int code) -> Result<std::vector<uint8_t>> {
    std::string cause = zlib_error_text(code, stream);
    deflateEnd(&stream);
    secure_wipe(out.data(), out.size());
    return fail(message, {cause});
  };

  // zlib takes the header only between the init and the first deflate, and keeps the pointer, so
  // the header must outlive the calls below.
  rc = deflateSetHeader(&stream, &header);
  if (rc != Z_OK) return give_up("Gzip compression failed", rc);

  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = out.data();
  stream.avail_out = static_cast<uInt>(out.size());
  rc = deflate(&stream, Z_NO_FLUSH);
  if (rc != Z_OK && rc != Z_BUF_ERROR) return give_up("Gzip compression failed", rc);
  if (stream.avail_in != 0) return give_up("Gzip compression failed", Z_BUF_ERROR);

  // Z_OK here means that the stream could not finish in the output space it had, so it is reported
  // as Z_BUF_ERROR and not under a success code.
  rc = deflate(&stream, Z_FINISH);
  if (rc != Z_STREAM_END) return give_up("Gzip finish failed", rc == Z_OK ? Z_BUF_ERROR : rc);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

// RFC 4648 section 5 alphabet, no padding, no line breaks.
SecretString base64_url(const std::vector<uint8_t>& bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    uint32_t v = (uint32_t{bytes[i]} << 16) | (uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  // One byte left over gives two characters, two bytes give three. A lone 0xFF becomes v =
  // 0xFF0000, whose top two groups are 63 and 48, so the tail is "_w".
  size_t rest = bytes.size() - i;
  if (rest == 1) {
    uint32_t v = uint32_t{bytes[i]} << 16;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
  } else if (rest == 2) {
    uint32_t v = (uint32_t{bytes[i]} << 16) | (uint32_t{bytes[i + 1]} << 8);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
  }
  return out;
}

}  // namespace

SecretString export_json(const ClientConfig& config) {
  // Room for every character escaped, so the text is written in one buffer
  // that only the returned value owns.
  std::string out;
  out.reserve(40 + 6 * (config.peer_id.size() + config.identity_key.size() + config.server_public_key.size() +
                        config.server_endpoint.size()));
  out += "{\"i\":";
  append_json_string(out, config.peer_id);
  out += ",\"k\":";
  append_json_string(out, config.identity_key);
  out += ",\"s\":";
  append_json_string(out, config.server_public_key);
  out += ",\"e\":";
  append_json_string(out, config.server_endpoint);
  out += ",\"l\":";
  out += config.tls ? "true" : "false";
  out += '}';
  return out;
}

Result<SecretString> encode_export_payload(const ClientConfig& config) {
  // JSON strings are Unicode text; bytes that are not UTF-8 cannot be written.
  for (std::string_view field : {std::string_view(config.peer_id), config.identity_key.view(),
                                 std::string_view(config.server_public_key),
                                 std::string_view(config.server_endpoint)}) {
    if (!is_valid_utf8(field)) return fail("JSON serialization failed", {"string is not valid UTF-8"});
  }
  // The JSON and the gzip bytes hold the client's private seed.
  const SecretString json = export_json(config);
  auto compressed = gzip(json);
  if (!compressed) return std::unexpected(compressed.error());
  SecretString payload = base64_url(*compressed);
  secure_wipe(compressed->data(), compressed->size());
  return payload;
}

}  // namespace corvane
