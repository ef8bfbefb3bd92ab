/*
 * Builds the object by appending piece after piece to one SecretString, with the keys and their
 * order fixed here. Each member after the first brings its own leading comma, so an optional one
 * can drop out without leaving a stray separator.
 */
#include "corvane-ctl/client_json.h"

#include "core/common/escape.h"

namespace corvane {

namespace {

// One member line, without the separator that follows it.
void member(SecretString& out, std::string_view key, std::string_view value_json, bool first) {
  out += first ? "{\n  \"" : ",\n  \"";
  out += key;
  out += "\": ";
  out += value_json;
}

void string_member(SecretString& out, std::string_view key, std::optional<std::string_view> value, bool first) {
  if (!value) return member(out, key, "null", first);
  // The opening quote stands in as the whole value; the escaped text and the closing quote follow
  // it.
  member(out, key, "\"", first);
  append_escaped(out, *value, EscapeStyle::Json);
  out += '"';
}

}  // namespace

SecretString client_json(const ClientJson& client) {
  SecretString out;
  string_member(out, "peer_id", client.peer_id, true);
  string_member(out, "ip_address", client.ip_address, false);
  string_member(out, "client_config_path", client.client_config_path, false);
  string_member(out, "export_payload",
                client.export_payload ? std::optional<std::string_view>(*client.export_payload) : std::nullopt,
                false);
  // Tests presence, not value: created = false still prints "created": false.
  if (client.created) member(out, "created", *client.created ? "true" : "false", false);
  if (client.expires) string_member(out, "expires", client.expires, false);
  out += "\n}";
  return out;
}

}  // namespace corvane
