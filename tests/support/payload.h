// The export payload read back by tools that owe nothing to the encoder.
#pragma once

#include <string>

namespace corvane::testing {

// How the line that carries the payload begins.
inline const std::string kPayloadPrefix = "✅ QR Export Payload: ";

// Base64url (no padding) through OpenSSL, then gunzip through gzip(1): the
// JSON text the payload carries.
std::string decode_payload(const std::string& payload);

}  // namespace corvane::testing
