// Fixed-width unsigned integers of 32-bit words, least significant word first.
// One template serves every width; int96 ... int512 are its instances. The host
// passes an int96 by value as a kernel parameter, so its layout is fixed.
#pragma once

template <int W>
struct uint_words {
  unsigned int d[W];
};

using int96 = uint_words<3>;
using int128 = uint_words<4>;
using int160 = uint_words<5>;
using int192 = uint_words<6>;
using int224 = uint_words<7>;
using int256 = uint_words<8>;
using int288 = uint_words<9>;
using int320 = uint_words<10>;
using int352 = uint_words<11>;
using int384 = uint_words<12>;
using int416 = uint_words<13>;
using int448 = uint_words<14>;
using int480 = uint_words<15>;
using int512 = uint_words<16>;

static_assert(sizeof(int96) == 12 && alignof(int96) == 4, "int96 must be 12 bytes at 4-byte alignment");

// The int96 that carries a 64-bit k to a kernel: (low 32 bits, high 32 bits, 0).
inline int96 int96_from_u64(unsigned long long k) {
  int96 r;
  r.d[0] = (unsigned int)k;
  r.d[1] = (unsigned int)(k >> 32);
  r.d[2] = 0;
  return r;
}

// The 64-bit k that such an int96 carries (its low two words).
inline unsigned long long u64_from_int96(const int96& k) { return (unsigned long long)k.d[1] << 32 | k.d[0]; }
