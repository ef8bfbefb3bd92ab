// What the fill kernels share: the memory block, the instance geometry and
// the reference-block mapping. Everything here is plain portable code that
// the kernels inline into their own, CPU-specific functions.
#pragma once

#include <cstdint>

namespace corvane::argon2_detail {

struct alignas(64) Block {
  uint64_t v[128];
};

struct Instance {
  Block* memory;
  uint32_t passes;
  uint32_t lanes;
  uint32_t lane_length;     // q = m' / p
  uint32_t segment_length;  // q / 4
  uint32_t memory_blocks;   // m'
};

// The absolute index of the block referenced by block `index` of the
// segment (pass, slice, lane), from the 64-bit pseudo-random value J2 || J1.
inline uint32_t reference_block(const Instance& in, uint32_t pass, uint32_t slice, uint32_t lane,
                                uint32_t index, uint64_t rand) {
  uint32_t ref_lane = static_cast<uint32_t>(rand >> 32) % in.lanes;
  if (pass == 0 && slice == 0) ref_lane = lane;  // nothing else exists yet
  const bool same_lane = ref_lane == lane;

  // Blocks that may be referenced: every finished segment (the whole lane but
  // the current segment after the first pass), plus in the own lane the
  // blocks of this segment before the previous one; another lane's last
  // finished block is excluded while the first block of a segment is made.
  uint32_t area = pass == 0 ? slice * in.segment_length : in.lane_length - in.segment_length;
  if (same_lane)
    area += index - 1;
  else if (index == 0)
    area -= 1;

  // Nonuniform mapping that favours recent blocks.
  uint64_t x = rand & 0xffffffffu;
  x = (x * x) >> 32;
  uint32_t relative = area - 1 - static_cast<uint32_t>((area * x) >> 32);

  uint32_t start = (pass != 0 && slice != 3) ? (slice + 1) * in.segment_length : 0;
  uint32_t position = start + relative;
  if (position >= in.lane_length) position -= in.lane_length;
  return ref_lane * in.lane_length + position;
}

// The kernels: compress is G of RFC 9106 (out = G(x, y), or out ^= G(x, y)
// when `xor_out`; out may not alias x or y); fill_segment makes the blocks
// of one segment in each of `count` lanes (at most two, filled in lockstep).
using CompressFn = void (*)(const Block* x, const Block* y, Block* out, bool xor_out);
using FillSegmentsFn = void (*)(const Instance& in, uint32_t pass, uint32_t slice, const uint32_t* lanes,
                                uint32_t count);

void compress_portable(const Block* x, const Block* y, Block* out, bool xor_out);
void fill_segments_portable(const Instance& in, uint32_t pass, uint32_t slice, const uint32_t* lanes,
                            uint32_t count);
void compress_avx2(const Block* x, const Block* y, Block* out, bool xor_out);
void fill_segments_avx2(const Instance& in, uint32_t pass, uint32_t slice, const uint32_t* lanes,
                        uint32_t count);
void compress_avx512(const Block* x, const Block* y, Block* out, bool xor_out);
void fill_segments_avx512(const Instance& in, uint32_t pass, uint32_t slice, const uint32_t* lanes,
                          uint32_t count);

}  // namespace corvane::argon2_detail
