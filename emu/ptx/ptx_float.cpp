// Floating-point instructions on the host's IEEE arithmetic. Built with
// -frounding-math: the directed rounding modes are set with fesetround around
// the operation, so the compiler must not fold or move it.
#include "ptx_float.h"

#include <cfenv>
#include <cmath>
#include <cstring>
#include <limits>

#include "ptx_lanes.h"
#include "ptx_machine.h"

namespace emu {

namespace {

// Computes float and double arithmetic, conversions and comparisons for the active lanes of a
// warp, each value held as raw bits in a 64-bit register slot. exec_float tries fast_arith first
// for plain round-to-nearest work, then falls back lane by lane to convert or arith, which honour
// the rounding mode, .ftz and .sat and finish most results through result. Approximate operations
// go through perturb, which picks a deviation from seed, pc and operand bits, so equal inputs
// repeat equal results. compare_float only builds a lane mask. The host thread must be in
// round-to-nearest on entry, since that mode is assumed and not set.
const int kModes[4] = {FE_TONEAREST, FE_TOWARDZERO, FE_DOWNWARD, FE_UPWARD};

// Sets a directed mode for its lifetime and puts the previous one back. For round to nearest it
// touches nothing and leaves old at -1, which tells the destructor there is nothing to restore.
struct RoundingScope {
  int old = -1;
  explicit RoundingScope(int mode) {
    if (mode != FE_TONEAREST) {
      old = std::fegetround();
      std::fesetround(mode);
    }
  }
  ~RoundingScope() {
    if (old >= 0) std::fesetround(old);
  }
};

template <class F>
struct Bits;
template <>
struct Bits<float> {
  using U = std::uint32_t;
  static constexpr U kNaN = 0x7fffffffu;
};
template <>
struct Bits<double> {
  using U = std::uint64_t;
  static constexpr U kNaN = 0x7fffffffffffffffull;
};

template <class F>
F from_bits(std::uint64_t v) {
  // The narrowing keeps the low 32 bits for float, so the upper half of the slot is ignored.
  typename Bits<F>::U u = (typename Bits<F>::U)v;
  F f;
  std::memcpy(&f, &u, sizeof f);
  return f;
}
template <class F>
std::uint64_t to_bits(F f) {
  typename Bits<F>::U u;
  std::memcpy(&u, &f, sizeof f);
  // A float's bits are zero-extended, which clears the upper half of the destination slot.
  return u;
}
template <class F>
F flush(F f, bool ftz) {
  // The sign survives the flush: -1e-40f becomes -0, not +0.
  return ftz && std::fpclassify(f) == FP_SUBNORMAL ? std::copysign(F(0), f) : f;
}
// The register value of a result: NaN canonical, subnormals flushed under .ftz, .sat clamped.
template <class F>
std::uint64_t result(F r, std::uint8_t flags) {
  // NaN has to be handled before the clamp, whose comparisons are all false for NaN and would let
  // it through; under .sat it becomes +0.
  if (std::isnan(r)) return (flags & kSat) ? 0 : Bits<F>::kNaN;
  r = flush(r, flags & kFtz);
  if (flags & kSat) r = r < F(0) ? F(0) : r > F(1) ? F(1) : r;
  return to_bits(r);
}

// The documented bound of an approximate instruction: ulps, or a relative or absolute error.
struct Bound {
  enum Kind { Ulps, Relative, Absolute } kind;
  double amount;
};
Bound bound_of(FOp op) {
  switch (op) {
    case FOp::RcpApprox: return {Bound::Ulps, 1};
    case FOp::DivApprox:
    case FOp::DivFull: return {Bound::Ulps, 2};
    case FOp::SqrtApprox: return {Bound::Relative, std::ldexp(1.0, -23)};
    case FOp::RsqrtApprox: return {Bound::Relative, std::pow(2.0, -22.9)};
    case FOp::Ex2: return {Bound::Relative, std::ldexp(1.0, -22)};
    case FOp::Lg2: return {Bound::Absolute, std::pow(2.0, -22.6)};
    default: return {Bound::Absolute, std::pow(2.0, -20.5)};  // sin, cos
  }
}

// The exact result or one off by the bound in either direction, chosen from the seed.
// exact is the correctly rounded result, precise the one in double: a relative or
// absolute bound is kept from the latter (the true value), ulps are counted from the former.
float perturb(float exact, double precise, FOp op, std::uint64_t seed, std::uint32_t pc, std::uint64_t input) {
  // Zeros, infinities and NaN are never moved, so 1/0 stays infinite whatever the seed.
  if (!std::isfinite(exact) || exact == 0.0f) return exact;
  // The choice hangs only on seed, pc and operand bits, not on the lane or the order of execution.
  // 0 keeps the exact value, 1 goes up, 2 goes down.
  unsigned pick = (unsigned)(mix64(seed ^ mix64(((std::uint64_t)pc << 32) ^ input)) % 3);
  if (pick == 0) return exact;
  const double dir = pick == 1 ? 1.0 : -1.0;
  Bound b = bound_of(op);
  float r = exact;
  if (b.kind == Bound::Ulps) {
    // One nextafter per ulp, so a bound of 2 lands exactly two floats away from the rounded
    // result.
    for (int i = 0; i < (int)b.amount; i++) r = std::nextafter(r, dir > 0 ? INFINITY : -INFINITY);
    return r;
  }
  // For sqrt(4), precise is 2 and the limit 2 * 2^-23 = 2^-22. Going up gives 2 + 2^-22, the next
  // float above 2, which sits exactly on the bound and is kept.
  const double limit = b.kind == Bound::Relative ? std::fabs(precise) * b.amount : b.amount;
  r = (float)(precise + dir * limit);
  // The float nearest the bound may lie beyond it: step back inside.
  while (std::fabs((double)r - precise) > limit) r = std::nextafter(r, (float)precise);
  return r;
}

template <class F>
F fmin_ptx(F a, F b) {
  // A NaN operand loses to the other one, so the result is NaN only if both are. Equal operands
  // need the sign test because +0 == -0: the minimum of the two is -0, and in fmax_ptx the maximum
  // is +0.
  if (std::isnan(a)) return b;
  if (std::isnan(b)) return a;
  if (a == b) return std::signbit(a) ? a : b;
  return a < b ? a : b;
}
template <class F>
F fmax_ptx(F a, F b) {
  if (std::isnan(a)) return b;
  if (std::isnan(b)) return a;
  if (a == b) return std::signbit(a) ? b : a;
  return a > b ? a : b;
}

template <class F>
std::uint64_t arith(const Inst& in, std::uint64_t av, std::uint64_t bv, std::uint64_t cv, std::uint64_t seed,
                    std::uint32_t pc) {
  const bool ftz = in.flags & kFtz;
  // Volatile operands are read where they are used, after the scope below has set the mode, so the
  // arithmetic on them cannot be done ahead of it.
  volatile F a = flush(from_bits<F>(av), ftz), b = flush(from_bits<F>(bv), ftz), c = flush(from_bits<F>(cv), ftz);
  const FOp op = (FOp)in.mode;
  RoundingScope rs(kModes[in.rnd & 3]);
  F r = 0;
  switch (op) {
    case FOp::Add: r = a + b; break;
    case FOp::Sub: r = a - b; break;
    case FOp::Mul: r = a * b; break;
    case FOp::Fma: r = std::fma((F)a, (F)b, (F)c); break;
    case FOp::Div: r = a / b; break;
    case FOp::Rcp: r = F(1) / a; break;
    case FOp::Sqrt: r = std::sqrt((F)a); break;
    // Min and max drop the .sat flag, so their result is neither clamped nor turned from NaN into
    // 0.
    case FOp::Min: return result<F>(fmin_ptx<F>(a, b), in.flags & ~kSat);
    case FOp::Max: return result<F>(fmax_ptx<F>(a, b), in.flags & ~kSat);
    // Neg and Abs hand a NaN back with its input bits untouched, sign and payload included,
    // instead of the canonical NaN.
    case FOp::Neg: return std::isnan(a) ? av : to_bits<F>(flush<F>(-a, ftz));
    case FOp::Abs: return std::isnan(a) ? av : to_bits<F>(flush<F>(std::fabs((F)a), ftz));
    default:
      // Only the float instantiation has approximate forms. p holds the result in double, precise
      // enough to stand for the true value when perturb measures a relative or absolute bound.
      if constexpr (sizeof(F) == 4) {
        double p;
        switch (op) {
          case FOp::RcpApprox: p = 1.0 / (double)a; break;
          case FOp::DivApprox:
          case FOp::DivFull: p = (double)a / (double)b; break;
          case FOp::SqrtApprox: p = std::sqrt((double)a); break;
          case FOp::RsqrtApprox: p = 1.0 / std::sqrt((double)a); break;
          case FOp::Ex2: p = std::exp2((double)a); break;
          case FOp::Lg2: p = std::log2((double)a); break;
          case FOp::Sin: p = std::sin((double)a); break;
          default: p = std::cos((double)a); break;
        }
        // correctly rounded: the float operation where there is one, else the double result rounded
        F e = op == FOp::RcpApprox                           ? 1.0f / a
              : (op == FOp::DivApprox || op == FOp::DivFull) ? a / b
              : op == FOp::SqrtApprox                        ? std::sqrt((F)a)
                                                             : (float)p;
        // e is flushed first so that a subnormal result becomes a zero, which perturb leaves
        // alone. Shifting the second operand into the high word lets both operands influence the
        // choice.
        r = perturb(flush(e, ftz), p, op, seed, pc, av ^ (bv << 32));
      }
      break;
  }
  return result<F>(r, in.flags);
}

template <class F>
F to_integral(F v, unsigned rnd) {
  // The cases follow the order of kModes: nearest, toward zero, down, up. nearbyint obeys the
  // thread's current mode, so callers must not hold a directed RoundingScope here; then 2.5 gives
  // 2 and 3.5 gives 4.
  switch (rnd & 3) {
    case 0: return std::nearbyint(v);  // the default mode rounds to nearest even
    case 1: return std::trunc(v);
    case 2: return std::floor(v);
    default: return std::ceil(v);
  }
}

// Float to integer: rounded as the modifier says, NaN to 0, clamped to the destination's range.
template <class F>
std::uint64_t float_to_int(F v, unsigned rnd, unsigned bytes, bool is_signed) {
  if (std::isnan(v)) return 0;
  F r = to_integral(v, rnd);
  const unsigned bits = 8 * bytes;
  // 2^(bits - 1) and 2^bits for 1, 2, 4 and 8 bytes
  static const double kHalf[9] = {0, 128.0, 32768.0, 0, 2147483648.0, 0, 0, 0, 9223372036854775808.0};
  static const double kFull[9] = {0, 256.0, 65536.0, 0, 4294967296.0, 0, 0, 0, 18446744073709551616.0};
  if (is_signed) {
    // hi is an exclusive bound, a power of two that double holds exactly, unlike the largest
    // 64-bit integer. Clamping comes before the cast because casting an out-of-range value is
    // undefined. For one byte, 200.0 gives 127 and -300.0 gives -128.
    const double lo = -kHalf[bytes], hi = kHalf[bytes];
    std::int64_t x;
    if ((double)r < lo)
      x = bits == 64 ? std::numeric_limits<std::int64_t>::min() : (std::int64_t)lo;
    else if ((double)r >= hi)
      x = bits == 64 ? std::numeric_limits<std::int64_t>::max() : (std::int64_t)hi - 1;
    else
      x = (std::int64_t)r;
    // Cuts the sign extension down to the destination width: -128 as one byte is stored as 0x80.
    return (std::uint64_t)x & (~0ull >> (64 - bits));
  }
  const double hi = kFull[bytes];
  // Negative values must leave here, as casting them to unsigned is undefined once they reach -1.
  if (r <= F(0)) return 0;
  if ((double)r >= hi) return ~0ull >> (64 - bits);
  return (std::uint64_t)r;
}

// size is the source width in bytes and size2 the destination's. kSigned describes the integer
// side: the destination for CvtFI, the source for CvtIF.
std::uint64_t convert(const Inst& in, std::uint64_t a) {
  const FOp op = (FOp)in.mode;
  const bool ftz = in.flags & kFtz;
  if (op == FOp::CvtFI) {
    if (in.size == 4) return float_to_int<float>(flush(from_bits<float>(a), ftz), in.rnd, in.size2, in.flags & kSigned);
    return float_to_int<double>(from_bits<double>(a), in.rnd, in.size2, in.flags & kSigned);
  }
  if (op == FOp::CvtIF) {
    // Drops register bits above the source width, which would otherwise count in the unsigned
    // value; sext derives the signed reading from the same bits.
    std::uint64_t v = in.size == 8 ? a : a & (~0ull >> (64 - 8 * in.size));
    bool neg_ok = in.flags & kSigned;
    std::int64_t s = lane::sext(v, in.size);
    // Large integers do not fit the significand: 16777217 to float gives 16777216 to nearest but
    // 16777218 rounding up.
    RoundingScope rs(kModes[in.rnd & 3]);
    if (in.size2 == 4) {
      volatile float f = neg_ok ? (float)s : (float)v;
      return result<float>(f, in.flags);
    }
    volatile double d = neg_ok ? (double)s : (double)v;
    return result<double>(d, in.flags);
  }
  // float to float
  if (in.size == 4 && in.size2 == 8) return result<double>((double)flush(from_bits<float>(a), ftz), in.flags);
  // Narrowing needs the rounding mode, while the widening above is exact. The volatile pair keeps
  // the conversion between setting and restoring the mode.
  if (in.size == 8 && in.size2 == 4) {
    RoundingScope rs(kModes[in.rnd & 3]);
    volatile double d = from_bits<double>(a);
    volatile float f = (float)d;
    return result<float>(f, in.flags);
  }
  if (in.size == 4) {
    float f = flush(from_bits<float>(a), ftz);
    // A rnd of 4 or more asks for rounding to an integral value, with its low two bits giving the
    // direction: 5 truncates, so 2.7 becomes 2. Below 4 the value passes through unrounded.
    return result<float>(in.rnd >= 4 ? to_integral(f, in.rnd) : f, in.flags);
  }
  double d = from_bits<double>(a);
  return result<double>(in.rnd >= 4 ? to_integral(d, in.rnd) : d, in.flags);
}

template <class F>
bool cmp(FCmp c, F a, F b) {
  // Ordered comparisons, Ne included, are false once an operand is NaN, whereas the forms ending
  // in u are true. Plain C++ != would be true for NaN, hence the explicit guard.
  bool un = std::isnan(a) || std::isnan(b);
  switch (c) {
    case FCmp::Eq: return !un && a == b;
    case FCmp::Ne: return !un && a != b;
    case FCmp::Lt: return !un && a < b;
    case FCmp::Le: return !un && a <= b;
    case FCmp::Gt: return !un && a > b;
    case FCmp::Ge: return !un && a >= b;
    case FCmp::Equ: return un || a == b;
    case FCmp::Neu: return un || a != b;
    case FCmp::Ltu: return un || a < b;
    case FCmp::Leu: return un || a <= b;
    case FCmp::Gtu: return un || a > b;
    case FCmp::Geu: return un || a >= b;
    case FCmp::Num: return !un;
    case FCmp::Nan: return un;
  }
  return false;
}

}  // namespace

namespace {

// The common forms (round to nearest, no .ftz or .sat) without the general path's
// per-lane choices; false when in is none of them.
template <class F>
bool fast_arith(FOp op, const std::uint64_t* A, const std::uint64_t* B, const std::uint64_t* C, std::uint64_t* D,
                std::uint32_t mask) {
  auto each = [&](auto f) {
    // Clearing the lowest set bit each round visits just the active lanes: mask 0b1010 runs lane
    // 1, then lane 3.
    for (std::uint32_t m = mask; m; m &= m - 1) {
      unsigned l = (unsigned)__builtin_ctz(m);
      F r = f(from_bits<F>(A[l]), from_bits<F>(B[l]), from_bits<F>(C[l]));
      D[l] = std::isnan(r) ? Bits<F>::kNaN : to_bits<F>(r);
    }
    return true;
  };
  switch (op) {
    case FOp::Add: return each([](F a, F b, F) { return a + b; });
    case FOp::Sub: return each([](F a, F b, F) { return a - b; });
    case FOp::Mul: return each([](F a, F b, F) { return a * b; });
    case FOp::Fma: return each([](F a, F b, F c) { return std::fma(a, b, c); });
    case FOp::Div: return each([](F a, F b, F) { return a / b; });
    case FOp::Rcp: return each([](F a, F, F) { return F(1) / a; });
    // Returns before any lane is written, so the caller can run the general path from unchanged
    // registers.
    default: return false;
  }
}

}  // namespace

void exec_float(const Inst& in, std::uint64_t* R, std::uint32_t mask, std::uint64_t seed, std::uint32_t pc) {
  const FOp op = (FOp)in.mode;
  // A slot is 32 consecutive lanes, so lane 5 of slot 3 is R[101].
  const std::uint64_t* A = R + (std::size_t)in.a * 32;
  // An absent operand aliases A, which keeps the per-lane reads in bounds; the operations without
  // that operand ignore its value.
  const std::uint64_t* B = in.b == kNoSlot ? A : R + (std::size_t)in.b * 32;
  const std::uint64_t* C = in.c == kNoSlot ? A : R + (std::size_t)in.c * 32;
  std::uint64_t* D = R + (std::size_t)in.d * 32;
  if (in.rnd == 0 && !(in.flags & (kFtz | kSat)) && op != FOp::CvtFF && op != FOp::CvtFI && op != FOp::CvtIF) {
    if (in.size == 8 ? fast_arith<double>(op, A, B, C, D, mask) : fast_arith<float>(op, A, B, C, D, mask)) return;
  }
  for (std::uint32_t m = mask; m; m &= m - 1) {
    unsigned l = (unsigned)__builtin_ctz(m);
    std::uint64_t r;
    if (op == FOp::CvtFF || op == FOp::CvtFI || op == FOp::CvtIF)
      r = convert(in, A[l]);
    else if (in.size == 4)
      r = arith<float>(in, A[l], B[l], C[l], seed, pc);
    else
      r = arith<double>(in, A[l], B[l], C[l], seed, pc);
    // Sources are read in full before this store, so the destination may be one of them. Lanes
    // outside mask keep their old value.
    D[l] = r;
  }
}

std::uint32_t compare_float(const Inst& in, const std::uint64_t* R, std::uint32_t mask) {
  const std::uint64_t *A = R + (std::size_t)in.a * 32, *B = R + (std::size_t)in.b * 32;
  const bool ftz = in.flags & kFtz;
  std::uint32_t r = 0;
  for (std::uint32_t m = mask; m; m &= m - 1) {
    unsigned l = (unsigned)__builtin_ctz(m);
    bool v = in.size == 4
                 ? cmp<float>((FCmp)in.imm, flush(from_bits<float>(A[l]), ftz), flush(from_bits<float>(B[l]), ftz))
                 : cmp<double>((FCmp)in.imm, from_bits<double>(A[l]), from_bits<double>(B[l]));
    // Lanes 0 and 2 true give 0b101; lanes outside mask stay 0, which does not mean their
    // comparison failed.
    r |= (std::uint32_t)v << l;
  }
  return r;
}

}  // namespace emu
