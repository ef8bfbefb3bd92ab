/*
 * Computes Argon2id tags through libargon2's context interface, with callbacks that take the block
 * memory from mmap. reference_argon2id fills the context and runs it; reference_argon2id_hex wraps
 * that for tests, with the salt and the tag as hex and a refusal turned into a test failure.
 */
#include "tests/support/reference_argon2.h"

#include <argon2.h>
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <vector>

namespace corvane::testing {

namespace {

int map_blocks(uint8_t** memory, size_t bytes) {
  void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return ARGON2_MEMORY_ALLOCATION_ERROR;
  // Only advice, so its result is ignored: the mapping works with ordinary pages too.
  madvise(p, bytes, MADV_HUGEPAGE);
  *memory = static_cast<uint8_t*>(p);
  return ARGON2_OK;
}

// munmap needs the length as well as the address, and libargon2 hands its free callback both.
void unmap_blocks(uint8_t* memory, size_t bytes) { munmap(memory, bytes); }

}  // namespace

const char* reference_argon2id(std::span<const uint8_t> password, std::span<const uint8_t> salt, uint32_t t_cost,
                               uint32_t m_cost_kib, uint32_t lanes, uint32_t threads, std::span<uint8_t, 32> tag) {
  // libargon2 takes its inputs through non-const pointers but only reads them.
  argon2_context ctx{};
  // Fields not set here keep the zeros of ctx{}: secret and associated data stay null with length
  // 0, and no flag asks libargon2 to wipe the password, which the const_cast below relies on.
  ctx.out = tag.data();
  ctx.outlen = static_cast<uint32_t>(tag.size());
  ctx.pwd = const_cast<uint8_t*>(password.data());
  ctx.pwdlen = static_cast<uint32_t>(password.size());
  ctx.salt = const_cast<uint8_t*>(salt.data());
  ctx.saltlen = static_cast<uint32_t>(salt.size());
  ctx.t_cost = t_cost;
  ctx.m_cost = m_cost_kib;
  ctx.lanes = lanes;
  // The number of lanes changes the tag; the number of threads only changes how the work is shared
  // out.
  ctx.threads = threads;
  ctx.version = ARGON2_VERSION_13;
  ctx.allocate_cbk = map_blocks;
  ctx.free_cbk = unmap_blocks;
  const int rc = argon2_ctx(&ctx, Argon2_id);
  return rc == ARGON2_OK ? nullptr : argon2_error_message(rc);
}

std::string reference_argon2id_hex(const std::string& password, const std::string& salt_hex, uint32_t t_cost,
                                   uint32_t m_cost, uint32_t p_cost) {
  std::vector<uint8_t> salt;
  // "0aff" gives the bytes 10 and 255; a last digit without a partner is left out.
  for (size_t i = 0; i + 1 < salt_hex.size(); i += 2)
    salt.push_back(static_cast<uint8_t>(std::stoi(salt_hex.substr(i, 2), nullptr, 16)));
  uint8_t tag[32];
  const auto bytes = std::span(reinterpret_cast<const uint8_t*>(password.data()), password.size());
  if (const char* refused = reference_argon2id(bytes, salt, t_cost, m_cost, p_cost, p_cost, tag)) {
    ADD_FAILURE() << "libargon2: " << refused;
    return "";
  }
  static const char digits[] = "0123456789abcdef";
  std::string hex;
  for (uint8_t b : tag) hex += {digits[b >> 4], digits[b & 15]};
  return hex;
}

}  // namespace corvane::testing
