#include "core/argon2/argon2id.h"

#include <sys/mman.h>

#include <algorithm>
#include <barrier>
#include <cstring>
#include <latch>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "core/argon2/blake2b.h"
#include "core/argon2/fill.h"
#include "core/common/secret.h"

namespace corvane {
namespace {

using argon2_detail::Block;
using argon2_detail::Instance;

constexpr uint32_t kVersion = 0x13;
constexpr uint32_t kTypeId = 2;  // Argon2id
constexpr uint32_t kTagLength = 32;
constexpr size_t kHugePage = size_t{2} << 20;

void put32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// The blocks, in one anonymous mapping whose start is aligned to a huge page
// so that the kernel can back it with transparent huge pages; the advice is
// free to be refused. The memory is not wiped before it is unmapped: it goes
// straight back to the kernel, which clears pages before reusing them, and
// it is kept out of core dumps.
class BlockMemory {
 public:
  explicit BlockMemory(size_t blocks) : bytes_(blocks * sizeof(Block)) {
    const bool huge = bytes_ >= kHugePage;
    const size_t mapped = huge ? bytes_ + kHugePage : bytes_;
    void* p = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return;
    auto base = reinterpret_cast<uintptr_t>(p);
    uintptr_t start = huge ? (base + kHugePage - 1) & ~(kHugePage - 1) : base;
    // Hand back the slack around the aligned range.
    if (start > base) munmap(p, start - base);
    if (size_t tail = base + mapped - (start + bytes_); tail > 0) munmap(reinterpret_cast<void*>(start + bytes_), tail);
    start_ = reinterpret_cast<void*>(start);
    if (huge) madvise(start_, bytes_, MADV_HUGEPAGE);
    madvise(start_, bytes_, MADV_DONTDUMP);
  }
  ~BlockMemory() {
    if (start_ != nullptr) munmap(start_, bytes_);
  }
  BlockMemory(const BlockMemory&) = delete;
  BlockMemory& operator=(const BlockMemory&) = delete;

  Block* blocks() const { return static_cast<Block*>(start_); }

 private:
  size_t bytes_;
  void* start_ = nullptr;
};

void block_from_bytes(Block& b, const uint8_t* bytes) {
  for (int k = 0; k < 128; ++k) {
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | bytes[8 * k + i];
    b.v[k] = v;
  }
}

void block_to_bytes(const Block& b, uint8_t* bytes) {
  for (int k = 0; k < 128; ++k)
    for (int i = 0; i < 8; ++i) bytes[8 * k + i] = static_cast<uint8_t>(b.v[k] >> (8 * i));
}

argon2_detail::FillSegmentsFn fill_function(Argon2Kernel kernel) {
  switch (argon2_kernel_resolve(kernel)) {
    case Argon2Kernel::avx512:
      return argon2_detail::fill_segments_avx512;
    case Argon2Kernel::avx2:
      return argon2_detail::fill_segments_avx2;
    default:
      return argon2_detail::fill_segments_portable;
  }
}

// Runs every pass and slice; the lanes of a slice are shared out over the
// threads (two at a time to a kernel call, which interleaves them), and the
// threads meet at a barrier before the next slice may read them.
void fill_memory(const Instance& in, argon2_detail::FillSegmentsFn fill, unsigned threads) {
  auto run = [&](unsigned worker, unsigned team, std::barrier<>* sync) {
    for (uint32_t pass = 0; pass < in.passes; ++pass) {
      for (uint32_t slice = 0; slice < 4; ++slice) {
        for (uint32_t lane = worker; lane < in.lanes; lane += 2 * team) {
          const uint32_t pair[2] = {lane, lane + team};
          fill(in, pass, slice, pair, pair[1] < in.lanes ? 2 : 1);
        }
        if (sync != nullptr) sync->arrive_and_wait();
      }
    }
  };
  if (threads <= 1) {
    run(0, 1, nullptr);
    return;
  }

  // The team is fixed only once every thread that could be started runs.
  std::latch start(1);
  unsigned team = 1;
  std::optional<std::barrier<>> sync;
  std::vector<std::thread> workers;
  workers.reserve(threads - 1);
  for (unsigned w = 1; w < threads; ++w) {
    try {
      workers.emplace_back([&, w] {
        start.wait();
        run(w, team, &*sync);
      });
    } catch (const std::system_error&) {
      break;  // fewer threads only take longer
    }
  }
  team = 1 + static_cast<unsigned>(workers.size());
  sync.emplace(team);
  start.count_down();
  run(0, team, team > 1 ? &*sync : nullptr);
  for (auto& t : workers) t.join();
}

}  // namespace

bool argon2_kernel_supported(Argon2Kernel kernel) {
  switch (kernel) {
    case Argon2Kernel::automatic:
    case Argon2Kernel::portable:
      return true;
#if defined(__x86_64__) || defined(__i386__)
    case Argon2Kernel::avx2:
      return __builtin_cpu_supports("avx2");
    case Argon2Kernel::avx512:
      return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("avx512f") &&
             __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512bw");
#endif
    default:
      return false;
  }
}

Argon2Kernel argon2_kernel_resolve(Argon2Kernel kernel) {
  if (kernel != Argon2Kernel::automatic && argon2_kernel_supported(kernel)) return kernel;
  for (auto k : {Argon2Kernel::avx512, Argon2Kernel::avx2})
    if (argon2_kernel_supported(k)) return k;
  return Argon2Kernel::portable;
}

std::string_view argon2_kernel_name(Argon2Kernel kernel) {
  switch (kernel) {
    case Argon2Kernel::automatic:
      return "automatic";
    case Argon2Kernel::portable:
      return "portable";
    case Argon2Kernel::avx2:
      return "avx2";
    case Argon2Kernel::avx512:
      return "avx512";
  }
  return "unknown";
}

bool argon2id(std::span<const uint8_t> password, std::span<const uint8_t> salt, const Argon2Params& params,
              std::span<uint8_t, 32> tag, unsigned threads, Argon2Kernel kernel) {
  const uint32_t lanes = params.lanes;
  // m' = 4p * floor(m / 4p): whole segments in every lane.
  const uint32_t segment_length = std::max(params.m_cost_kib, 8 * lanes) / (4 * lanes);
  Instance in{};
  in.passes = params.t_cost;
  in.lanes = lanes;
  in.segment_length = segment_length;
  in.lane_length = 4 * segment_length;
  in.memory_blocks = in.lane_length * lanes;

  BlockMemory memory(in.memory_blocks);
  if (memory.blocks() == nullptr) return false;
  in.memory = memory.blocks();

  // H0 over the parameters and inputs (no secret, no associated data).
  std::vector<uint8_t> h0_input;
  h0_input.reserve(40 + password.size() + salt.size());
  put32(h0_input, lanes);
  put32(h0_input, kTagLength);
  put32(h0_input, params.m_cost_kib);
  put32(h0_input, params.t_cost);
  put32(h0_input, kVersion);
  put32(h0_input, kTypeId);
  put32(h0_input, static_cast<uint32_t>(password.size()));
  h0_input.insert(h0_input.end(), password.begin(), password.end());
  put32(h0_input, static_cast<uint32_t>(salt.size()));
  h0_input.insert(h0_input.end(), salt.begin(), salt.end());
  put32(h0_input, 0);
  put32(h0_input, 0);

  // H0 || LE32(column) || LE32(lane), hashed to the first two blocks of every lane.
  uint8_t seed[72];
  {
    argon2_detail::Blake2b h(64);
    h.update(h0_input);
    h.final(seed);
  }
  secure_wipe(h0_input.data(), h0_input.size());
  uint8_t bytes[1024];
  for (uint32_t lane = 0; lane < lanes; ++lane) {
    for (uint32_t column = 0; column < 2; ++column) {
      for (int i = 0; i < 4; ++i) {
        seed[64 + i] = static_cast<uint8_t>(column >> (8 * i));
        seed[68 + i] = static_cast<uint8_t>(lane >> (8 * i));
      }
      argon2_detail::blake2b_long(bytes, seed);
      block_from_bytes(in.memory[lane * in.lane_length + column], bytes);
    }
  }
  secure_wipe(seed, sizeof seed);

  if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
  fill_memory(in, fill_function(kernel), std::min(threads, lanes));

  // The tag: H' of the xor of every lane's last block.
  alignas(64) Block last = in.memory[in.lane_length - 1];
  for (uint32_t lane = 1; lane < lanes; ++lane)
    for (int k = 0; k < 128; ++k) last.v[k] ^= in.memory[lane * in.lane_length + in.lane_length - 1].v[k];
  block_to_bytes(last, bytes);
  argon2_detail::blake2b_long(tag, bytes);
  secure_wipe(bytes, sizeof bytes);
  secure_wipe(&last, sizeof last);
  return true;
}

}  // namespace corvane
