// The export payload of an arbitrary peer id and endpoint: only URL-safe
// Base64 characters, the fixed gzip header, one gzip member that inflates to
// exactly the compact JSON, and JSON that gives back the five values.
// Input: one byte with the peer id's length, the peer id, then the endpoint.
#include <nlohmann/json.hpp>
#include <optional>

#include "core/enrolment/export_payload.h"
#include "fuzz/check.h"
#include "fuzz/reference.h"
#include "fuzz/targets.h"

namespace corvane::fuzz {

namespace {

const std::string kSeed = "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60";
const std::string kServer = "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a";

bool base64url_text(std::string_view s) {
  for (char c : s)
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_'))
      return false;
  return true;
}

}  // namespace

void fuzz_export_payload(const uint8_t* data, size_t size) {
  if (size == 0) return;
  const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  const size_t id_size = std::min<size_t>(data[0], rest.size());
  ClientConfig config{std::string(rest.substr(0, id_size)), kSeed, kServer, std::string(rest.substr(id_size)),
                      (data[0] & 1) != 0 && id_size == rest.size()};
  auto what = [&] { return escaped(config.peer_id) + " " + escaped(config.server_endpoint); };

  const auto payload = encode_export_payload(config);
  // JSON text is Unicode: bytes that are not UTF-8 cannot be written.
  if (!decode_utf8_strict(config.peer_id) || !decode_utf8_strict(config.server_endpoint)) {
    FUZZ_CHECK(!payload && payload.error().message == "JSON serialization failed", what());
    return;
  }
  FUZZ_CHECK(payload.has_value(), what());
  FUZZ_CHECK(base64url_text(*payload), what());
  FUZZ_CHECK(payload->starts_with("H4sIAAAAAAAA_"), what());
  FUZZ_CHECK(encode_export_payload(config) == payload, what());

  const auto gzip = decode_base64url(*payload);
  FUZZ_CHECK(gzip.has_value(), what());
  FUZZ_CHECK(payload->size() == gzip->size() / 3 * 4 + (gzip->size() % 3 == 0 ? 0 : gzip->size() % 3 + 1), what());
  FUZZ_CHECK(gzip->substr(0, 10) == std::string_view("\x1f\x8b\x08\0\0\0\0\0\0\xff", 10), what());
  const auto json_text = gunzip_one_member(*gzip);
  FUZZ_CHECK(json_text.has_value(), what());
  FUZZ_CHECK(*json_text == export_json(config), what());
  FUZZ_CHECK(json_text->starts_with("{\"i\":\""), what());
  FUZZ_CHECK(json_text->ends_with(config.tls ? ",\"l\":true}" : ",\"l\":false}"), what());

  const auto value = nlohmann::json::parse(*json_text, nullptr, false);
  FUZZ_CHECK(!value.is_discarded(), what() + " " + escaped(*json_text));
  FUZZ_CHECK(value.is_object() && value.size() == 5, what());
  auto text_of = [&](const char* key) {
    const auto it = value.find(key);
    return it != value.end() && it->is_string() ? std::optional(it->get<std::string>()) : std::nullopt;
  };
  FUZZ_CHECK(text_of("i") == config.peer_id, what());
  FUZZ_CHECK(text_of("k") == config.identity_key, what());
  FUZZ_CHECK(text_of("s") == config.server_public_key, what());
  FUZZ_CHECK(text_of("e") == config.server_endpoint, what());
  FUZZ_CHECK(value.contains("l") && value["l"].is_boolean() && value["l"].get<bool>() == config.tls, what());
}

}  // namespace corvane::fuzz
