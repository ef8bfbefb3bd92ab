// Ed25519 through OpenSSL: a second implementation that the program's keys
// (libsodium) are checked against.
#pragma once

#include <string>

namespace corvane::testing {

// The public key (lowercase hex) of the 32-byte seed given as hex; "" with a
// test failure when the seed is not 64 hex digits or OpenSSL refuses it.
std::string reference_ed25519_public_hex(const std::string& seed_hex);

}  // namespace corvane::testing
