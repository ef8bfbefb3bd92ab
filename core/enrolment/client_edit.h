// A client file brought up to date the way server.toml is edited: only the
// values that change are rewritten, every other byte (the operator's
// comments and keys, the case of its hex digits) stays.
#pragma once

#include <string>
#include <string_view>

#include "core/common/error.h"
#include "core/common/secret.h"
#include "core/enrolment/client_review.h"

namespace corvane {

// The text of the client file `path` with server_public_key and
// server_endpoint set to the server's and peer_id to `peer_id`; for a new id
// the id in the header comment "# Client Configuration for ID" too, when the
// first line is that. A value that already reads as it should (the server
// key in either case) keeps its bytes. The result must parse back with
// those values and the same key, or it is refused.
Result<SecretString> edit_client_text(const std::string& path, std::string_view text, const ServerValues& server,
                                      const std::string& peer_id);

}  // namespace corvane
