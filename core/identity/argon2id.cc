#include "core/identity/argon2id.h"

#include <argon2.h>
#include <sched.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "core/common/fatal.h"
#include "core/common/files.h"

namespace corvane {

namespace {

constexpr size_t kHugePage = size_t{2} << 20;
constexpr uint64_t kMaxLength = 0xFFFFFFFFu;

// The block memory: its own mapping, aligned to a huge page and marked for
// transparent huge pages, which removes most page-fault and TLB cost.
int map_blocks(uint8_t** memory, size_t bytes) {
  const size_t span = bytes + kHugePage;
  void* raw = ::mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED)
    fatal_stop("Failed to allocate the key derivation's working memory: " + os_error_text(errno));
  auto start = reinterpret_cast<uintptr_t>(raw);
  uintptr_t aligned = (start + kHugePage - 1) & ~(uintptr_t{kHugePage} - 1);
  // Give back the slack on both sides, so exactly `bytes` stay mapped.
  if (aligned > start) ::munmap(raw, aligned - start);
  const uintptr_t end = start + span;
  const uintptr_t used_end = aligned + ((bytes + 4095) & ~size_t{4095});
  if (end > used_end) ::munmap(reinterpret_cast<void*>(used_end), end - used_end);
  // Without huge pages the derivation is only slower, so a refusal is ignored.
  ::madvise(reinterpret_cast<void*>(aligned), bytes, MADV_HUGEPAGE);
  *memory = reinterpret_cast<uint8_t*>(aligned);
  return ARGON2_OK;
}

void unmap_blocks(uint8_t* memory, size_t bytes) { ::munmap(memory, bytes); }

uint32_t processor_count() {
  cpu_set_t set;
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

std::expected<Seed, std::string> argon2id_tag(std::span<const uint8_t> password,
                                              std::span<const uint8_t> salt, uint32_t t_cost,
                                              uint32_t m_cost, uint32_t p_cost) {
  if (salt.size() < ARGON2_MIN_SALT_LENGTH) return std::unexpected("salt is too short");
  if (salt.size() > kMaxLength) return std::unexpected("salt is too long");
  if (password.size() > kMaxLength) return std::unexpected("password is too long");

  Seed tag;
  argon2_context ctx{};
  ctx.out = tag.data();
  ctx.outlen = static_cast<uint32_t>(tag.size());
  // libargon2 only reads the password and salt (no clear-password flag).
  ctx.pwd = const_cast<uint8_t*>(password.data());
  ctx.pwdlen = static_cast<uint32_t>(password.size());
  ctx.salt = const_cast<uint8_t*>(salt.data());
  ctx.saltlen = static_cast<uint32_t>(salt.size());
  ctx.t_cost = t_cost;
  ctx.m_cost = m_cost;
  ctx.lanes = p_cost;
  ctx.threads = argon2id_threads(p_cost);
  ctx.version = ARGON2_VERSION_13;
  ctx.allocate_cbk = map_blocks;
  ctx.free_cbk = unmap_blocks;
  ctx.flags = ARGON2_DEFAULT_FLAGS;
  int rc = argon2_ctx(&ctx, Argon2_id);
  if (rc != ARGON2_OK) return std::unexpected(std::string(argon2_error_message(rc)));
  return tag;
}

}  // namespace corvane
