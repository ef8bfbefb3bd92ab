// An edit of server.toml as byte ranges replaced in its text, so that every
// byte outside them stays as it was.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "core/common/secret.h"

namespace corvane {

struct Splice {
  size_t begin;
  size_t end;  // [begin, end) is replaced; begin == end inserts
  std::string replacement;
};

// `text` with every splice applied. Splices must not overlap; of several
// insertions at one place, the first given comes first.
SecretString apply_splices(std::string_view text, std::vector<Splice> splices);

}  // namespace corvane
