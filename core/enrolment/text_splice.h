// An edit of a text as byte ranges replaced in it, so that every byte
// outside them stays as it was: the one way every writer edits server.toml
// and the client files.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "core/common/secret.h"
#include "core/server_config/toml_read.h"

namespace corvane {

struct Splice {
  TextSpan at;               // replaced; an empty span inserts
  SecretString replacement;  // may be a key
};

// `text` with every splice applied; none when two overlap or one reaches
// past the end. Of several insertions at one place, the first given comes
// first.
std::optional<SecretString> apply_splices(std::string_view text, std::vector<Splice> splices);

}  // namespace corvane
