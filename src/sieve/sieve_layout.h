// The layout of the sieve's tables and bit array: segment sizes, the crossover
// rows between the prime sizes, the word arrays of rowinfo and the byte offsets
// and packing of the row groups in pinfo. The host writes the tables by these
// numbers and the kernels read them by the same ones.
#pragma once

constexpr int block_size_in_bytes = 8192;
constexpr int block_size = 65536;
constexpr int threadsPerBlock = 256;
constexpr int primesNotSieved = 5;
constexpr int primesHandledWithSpecialCode = 49;
[[maybe_unused]] constexpr int primesBelow64K = 6542;
[[maybe_unused]] constexpr int primesBelow128K = 12251;
[[maybe_unused]] constexpr int primesBelow1M = 82025;
constexpr int sieving64KCrossover = 25;
constexpr int sieving128KCrossover = 47;
constexpr int sieving1MCrossover = 317;

// The first prime index that lives in a row (257).
constexpr int first_row_prime = primesNotSieved + primesHandledWithSpecialCode;
// The largest configurable count rounds to 4202 rows; the row arrays hold 4224.
constexpr int max_sieve_primes = 1075000;
constexpr int rowinfo_rows = 4224;
// Word indices in rowinfo of the four row arrays and of the (prime, inverse) pairs.
constexpr int ri_offset = 0;
constexpr int ri_first_prime = rowinfo_rows;
constexpr int ri_stride = 2 * rowinfo_rows;
constexpr int ri_mask = 3 * rowinfo_rows;
constexpr int ri_pairs = 4 * rowinfo_rows;
// Fixed byte offsets in pinfo (64K rows are 2048 bytes, full rows 3072,
// packed rows 1024).
constexpr int special_row_bytes = 1024;
constexpr int crossover_row_offset = special_row_bytes + 2048 * sieving64KCrossover;  // 52224
constexpr int full_row_bytes = 3072;
constexpr int packed_row_bytes = 1024;
// First row and first prime index of each interleaved group.
constexpr int group128_first_row = sieving64KCrossover + 1;                                                 // 26
constexpr int group1M_first_row = sieving128KCrossover + 1;                                                 // 48
constexpr int group_large_first_row = sieving1MCrossover;                                                   // 317
constexpr int group128_first_prime = first_row_prime + 256 * group128_first_row;                            // 6710
constexpr int group1M_first_prime = group128_first_prime + 256 * (group1M_first_row - group128_first_row);  // 12342
constexpr int group_large_first_prime =
    group1M_first_prime + 256 * (group_large_first_row - group1M_first_row);  // 81206

// How one interleaved group packs its rows: a packed entry holds the bit to
// clear in its low h_shift bits, the halved prime step at h_shift and the
// reciprocal step at s_shift.
struct group_format_t {
  int first_row;
  int end_row;  // one past the last row the group may have
  int first_prime;
  int run;  // packed entries per base
  int h_shift;
  int s_shift;
  unsigned s_max;
  unsigned row_mask;
  bool rounded;  // rounded (else ceiling) reciprocals
};

constexpr group_format_t group_formats[] = {
    {group128_first_row, group1M_first_row, group128_first_prime, 3, 18, 25, 127, 0xFFFC0000u, false},
    {group1M_first_row, group_large_first_row, group1M_first_prime, 4, 20, 27, 31, 0xFFF00000u, true},
    {group_large_first_row, rowinfo_rows, group_large_first_prime, 4, 24, 31, 1, 0xFF000000u, true},
};
