#pragma once

#include <string>

#include "core/common/error.h"
#include "core/common/secret.h"
#include "core/enrolment/client_config.h"

namespace corvane {

// Compact JSON {"i","k","s","e","l"}, one gzip member (level 6, mtime 0,
// OS 255), URL-safe Base64 without padding.
// The payload carries the client's private seed.
Result<SecretString> encode_export_payload(const ClientConfig& config);

// The compact JSON text of the payload (exposed for tests and decoders).
SecretString export_json(const ClientConfig& config);

}  // namespace corvane
