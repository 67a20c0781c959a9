// The special primes (13 ... 251) clear about half of a window's bits; the
// host build ANDs them in as word patterns rather than bit by bit.
#pragma once

#include <cstddef>

namespace vorn_cpu {

// The special primes' bits as periodic word patterns: word j of prime l's
// pattern has bit i clear exactly when 32j + i = 0 (mod l). As 32 is
// invertible mod l, a window whose first bit to clear is pos reads its word w
// from pattern word (w + j0) mod l, j0 = -pos * 32^-1 mod l: whole words at a
// time instead of a bit (the special primes clear half the bits). A pattern
// holds l + join_block words, so that a block read from any phase needs no wrap.
constexpr unsigned join_block = 16;  // words: one 512-bit vector

// A pattern as a join reads it: the next block from word j of l.
struct pattern_run_t {
  const unsigned* words;
  unsigned l;
  unsigned j;
};

// The patterns of the special primes whose slots (the special row of pinfo)
// hold a bit to clear, each from window word w0 on, into runs (room for
// every special prime); returns their count.
int pattern_runs(const unsigned short* slots, unsigned w0, pattern_run_t* runs);

// out[0 ... w1 - w0) (a multiple of join_block) = words [w0, w1) of the AND of
// the `count` copies (`stride` words apart; none: all ones) and of the patterns.
void join_blocks(unsigned* out, const unsigned* copies, unsigned count, size_t stride, unsigned w0, unsigned w1,
                 pattern_run_t* runs, int n_runs);

}  // namespace vorn_cpu
