/*
 * Turns an export payload back into its text: the base64url alphabet is mapped to the standard
 * one, OpenSSL decodes that, and a gzip child started through run_program inflates the bytes.
 */
#include "tests/support/payload.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>

#include "tests/support/process.h"

namespace corvane::testing {

std::string decode_payload(const std::string& payload) {
  std::string b64 = payload;
  std::replace(b64.begin(), b64.end(), '-', '+');
  std::replace(b64.begin(), b64.end(), '_', '/');
  // The outer % 4 keeps a full last group from gaining four signs: 8 characters give 0, 6 give 2.
  size_t pad = (4 - b64.size() % 4) % 4;
  b64.append(pad, '=');
  std::string gz(b64.size() / 4 * 3, '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(gz.data()), reinterpret_cast<const unsigned char*>(b64.data()),
                          static_cast<int>(b64.size()));
  EXPECT_GE(n, 0);
  // EVP_DecodeBlock counts the bytes that '=' stands for: 8 characters with a pad of 2 return 6,
  // of which 4 are data.
  gz.resize(static_cast<size_t>(std::max(n, 0)) - pad);
  // The length is given because the literal holds zero bytes, at which a plain C string would end.
  EXPECT_EQ(gz.substr(0, 10), std::string("\x1f\x8b\x08\0\0\0\0\0\0\xff", 10));
  RunOptions options;
  options.input = gz;
  auto r = run_program("/bin/sh", {"-c", "gzip -dc"}, options);
  EXPECT_EQ(r.status, 0) << r.err;
  return r.out;
}

}  // namespace corvane::testing
