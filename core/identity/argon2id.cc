/*
 * Checks the salt and password lengths, then runs the Argon2id kernel on no more threads than
 * there are lanes or processors. A bad length comes back as an error, while a failed kernel run
 * stops the process.
 */
#include "core/identity/argon2id.h"

#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "core/argon2/argon2id.h"
#include "core/common/fatal.h"
#include "core/common/os_error.h"

namespace corvane {

namespace {

constexpr uint64_t kMaxLength = 0xFFFFFFFFu;
constexpr size_t kMinSaltLength = 8;

uint32_t processor_count() {
  cpu_set_t set;
  // The affinity mask counts the processors this thread may run on, which can be fewer than are
  // online. sysconf is the fallback, and 1 the last resort.
  if (::sched_getaffinity(0, sizeof set, &set) == 0) {
    int n = CPU_COUNT(&set);
    if (n > 0) return static_cast<uint32_t>(n);
  }
  long n = ::sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? static_cast<uint32_t>(n) : 1;
}

}  // namespace

uint32_t argon2id_threads(uint32_t p_cost) {
  uint32_t cpus = processor_count();
  return p_cost < cpus ? p_cost : cpus;
}

Result<Seed> argon2id_tag(std::span<const uint8_t> password, std::span<const uint8_t> salt, uint32_t t_cost,
                          uint32_t m_cost, uint32_t p_cost) {
  if (salt.size() < kMinSaltLength) return fail("salt is too short");
  if (salt.size() > kMaxLength) return fail("salt is too long");
  if (password.size() > kMaxLength) return fail("password is too long");

  Seed tag;
  // Cleared first, so that an older errno is not reported as the cause.
  errno = 0;
  if (!argon2id(password, salt, Argon2Params{t_cost, m_cost, p_cost}, tag.span(), argon2id_threads(p_cost))) {
    const int err = errno != 0 ? errno : ENOMEM;
    fatal_stop("Failed to allocate the key derivation's working memory: " + os_error_text(err));
  }
  return tag;
}

}  // namespace corvane
