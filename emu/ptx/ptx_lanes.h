// The integer operations of one lane, per width, as the PTX ISA defines them
// (wrap-around, shifts by the width or more, the bit-field and permute rules).
// The interpreter applies them to the 32 lanes of a warp.
#pragma once

#include <cstdint>
#include <type_traits>

namespace emu::lane {

template <class U>
using Sg = std::make_signed_t<U>;
template <class U>
constexpr unsigned kBits = sizeof(U) * 8;
template <class U>
constexpr std::uint64_t kMask = sizeof(U) == 8 ? ~0ull : (1ull << (8 * sizeof(U))) - 1;

template <class U>
inline U mulhi_u(U a, U b) {
  if constexpr (sizeof(U) == 8)
    return (U)(((unsigned __int128)a * b) >> 64);
  else
    return (U)(((std::uint64_t)a * b) >> kBits<U>);
}
template <class U>
inline U mulhi_s(U a, U b) {
  if constexpr (sizeof(U) == 8)
    return (U)(((__int128)(std::int64_t)a * (std::int64_t)b) >> 64);
  else
    return (U)(((std::int64_t)(Sg<U>)a * (Sg<U>)b) >> kBits<U>);
}
template <class U>
inline U mullo(U a, U b) {
  return (U)((std::uint64_t)a * b);
}

// Division by zero gives all ones (quotient) and the dividend (remainder), as GPUs do;
// the most negative value divided by -1 wraps.
template <class U>
inline U div_u(U a, U b) {
  return b ? (U)(a / b) : (U) ~(U)0;
}
template <class U>
inline U rem_u(U a, U b) {
  return b ? (U)(a % b) : a;
}
template <class U>
inline U div_s(U a, U b) {
  Sg<U> x = (Sg<U>)a, y = (Sg<U>)b;
  if (y == 0) return (U) ~(U)0;
  if (y == -1) return (U)(0 - (std::uint64_t)a);
  return (U)(x / y);
}
template <class U>
inline U rem_s(U a, U b) {
  Sg<U> x = (Sg<U>)a, y = (Sg<U>)b;
  if (y == 0) return a;
  if (y == -1) return 0;
  return (U)(x % y);
}

template <class U>
inline U shl(U a, std::uint32_t n) {
  return n >= kBits<U> ? (U)0 : (U)((std::uint64_t)a << n);
}
template <class U>
inline U shr_u(U a, std::uint32_t n) {
  return n >= kBits<U> ? (U)0 : (U)(a >> n);
}
template <class U>
inline U shr_s(U a, std::uint32_t n) {
  if (n >= kBits<U>) n = kBits<U> - 1;
  return (U)((Sg<U>)a >> n);
}

template <class U>
inline std::uint32_t clz(U a) {
  if (a == 0) return kBits<U>;
  if constexpr (sizeof(U) == 8)
    return (std::uint32_t)__builtin_clzll(a);
  else
    return (std::uint32_t)__builtin_clz(a);
}
template <class U>
inline std::uint32_t popc(U a) {
  return (std::uint32_t)__builtin_popcountll(a);
}
template <class U>
inline U brev(U a) {
  U r = 0;
  for (unsigned i = 0; i < kBits<U>; i++) r |= (U)(((a >> i) & 1) << (kBits<U> - 1 - i));
  return r;
}
// Position of the most significant bit that differs from the sign (signed) or is set;
// 0xffffffff when there is none. shiftamt gives the left shift that brings it to the top.
template <class U>
inline std::uint32_t bfind(U a, bool is_signed, bool shiftamt) {
  if (is_signed && (Sg<U>)a < 0) a = (U)~a;
  if (a == 0) return 0xffffffffu;
  std::uint32_t pos = kBits<U> - 1 - clz(a);
  return shiftamt ? kBits<U> - 1 - pos : pos;
}
template <class U>
inline U bfe(U a, std::uint32_t b, std::uint32_t c, bool is_signed) {
  const unsigned msb = kBits<U> - 1;
  unsigned pos = b & 0xff, len = c & 0xff;
  bool sbit = false;
  if (is_signed && len != 0) {
    unsigned at = pos + len - 1 < msb ? pos + len - 1 : msb;
    sbit = (a >> at) & 1;
  }
  unsigned n = pos > msb ? 0 : (len < msb + 1 - pos ? len : msb + 1 - pos);
  std::uint64_t field = pos > msb ? 0 : ((std::uint64_t)a >> pos);
  std::uint64_t m = n >= 64 ? ~0ull : (1ull << n) - 1;
  std::uint64_t d = field & m;
  if (sbit) d |= ~m;
  return (U)d;
}
template <class U>
inline U bfi(U f, U b, std::uint32_t c, std::uint32_t e) {
  const unsigned msb = kBits<U> - 1;
  unsigned pos = c & 0xff, len = e & 0xff;
  if (pos > msb || len == 0) return b;
  unsigned n = len < msb + 1 - pos ? len : msb + 1 - pos;
  std::uint64_t m = (n >= 64 ? ~0ull : (1ull << n) - 1) << pos;
  return (U)(((std::uint64_t)b & ~m) | (((std::uint64_t)f << pos) & m));
}

// prmt's result bytes (d.b3..d.b0 as nibbles) for the modes f4e, b4e, rc8, ecl, ecr, rc16.
inline constexpr std::uint16_t kPrmtModes[6][4] = {{0x3210, 0x4321, 0x5432, 0x6543}, {0x5670, 0x6701, 0x7012, 0x0123},
                                                   {0x0000, 0x1111, 0x2222, 0x3333}, {0x3210, 0x3211, 0x3222, 0x3333},
                                                   {0x0000, 0x1110, 0x2210, 0x3210}, {0x1010, 0x3232, 0x1010, 0x3232}};
inline std::uint32_t prmt(std::uint32_t a, std::uint32_t b, std::uint32_t c, unsigned mode) {
  std::uint64_t x = ((std::uint64_t)b << 32) | a;
  std::uint32_t d = 0;
  if (mode == 0) {
    for (unsigned i = 0; i < 4; i++) {
      unsigned sel = (c >> (4 * i)) & 0xf;
      std::uint32_t byte = (std::uint32_t)(x >> (8 * (sel & 7))) & 0xff;
      if (sel & 8) byte = (byte & 0x80) ? 0xff : 0;
      d |= byte << (8 * i);
    }
    return d;
  }
  std::uint16_t sel = kPrmtModes[mode - 1][c & 3];
  for (unsigned i = 0; i < 4; i++) d |= ((std::uint32_t)(x >> (8 * ((sel >> (4 * i)) & 7))) & 0xff) << (8 * i);
  return d;
}

// shf: the funnel of b:a (b the high word) shifted by c, wrapped mod 32 or clamped to 32.
inline std::uint32_t shf(std::uint32_t a, std::uint32_t b, std::uint32_t c, bool left, bool clamp) {
  std::uint32_t n = clamp ? (c < 32 ? c : 32) : (c & 31);
  std::uint64_t x = ((std::uint64_t)b << 32) | a;
  return left ? (std::uint32_t)((x << n) >> 32) : (std::uint32_t)(x >> n);
}

inline std::int64_t sext(std::uint64_t v, unsigned bytes) {
  if (bytes >= 8) return (std::int64_t)v;
  unsigned s = 64 - 8 * bytes;
  return (std::int64_t)(v << s) >> s;
}

}  // namespace emu::lane
