// The one place that computes an Argon2id tag, so a faster kernel can take
// its place without touching the checks around it.
#pragma once

#include <cstdint>
#include <expected>
#include <span>

#include "core/common/error.h"
#include <string>

#include "core/common/secret.h"

namespace corvane {

// Argon2id (RFC 9106, version 0x13) through our own fill kernels, no secret key, no associated data,
// `m_cost` KiB, `t_cost` passes, `p_cost` lanes, 32-byte tag. The costs must
// already be within bounds. Refused input gives the reason: "salt is too
// short", "salt is too long" or "password is too long". The working memory
// comes from mmap; when it cannot be had the process stops (status 101).
Result<Seed> argon2id_tag(std::span<const uint8_t> password, std::span<const uint8_t> salt, uint32_t t_cost,
                          uint32_t m_cost, uint32_t p_cost);

// Threads that compute the lanes: one per processor, at most one per lane.
uint32_t argon2id_threads(uint32_t p_cost);

}  // namespace corvane
