// Reading a client file back: the record add-client wrote, so that its
// export payload can be shown again.
#pragma once

#include <string>
#include <string_view>

#include "core/common/error.h"
#include "core/enrolment/client_config.h"

namespace corvane {

// The ending of every client file's name.
inline constexpr std::string_view kClientFileSuffix = ".client.toml";

// "{peer_id}.client.toml". The peer id becomes a file name in the current
// directory and a comment line in the client file: refuse what would escape
// the directory (a '/'), break the line (a control character), is not UTF-8,
// or is too long to be written (add-client would then fail only after
// server.toml has been rewritten).
Result<std::string> client_file_name(std::string_view peer_id);

// The [client] table of a client file's text; `path` names the file in
// messages. Every key the payload needs must be there with its type, and the
// two keys as 64 hexadecimal digits. The text and every copy the parse made
// of it are wiped.
Result<ClientConfig> parse_client_file(const std::string& path, SecretString text);

// Reads and parses the client file at `path`.
Result<ClientConfig> read_client_file(const std::string& path);

// The public key, as lowercase hexadecimal, of the client's identity_key.
Result<std::string> client_public_key(const ClientConfig& client);

// The same for the client file at `path`.
Result<std::string> client_file_public_key(const std::string& path);

}  // namespace corvane
