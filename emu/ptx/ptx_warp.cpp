// The interpreter: a warp's lanes run in lockstep, one decoded instruction at
// a time over the active mask. Lanes that branch apart keep their own program
// counters; the warp always runs the lanes at the lowest one, so that they meet
// again where the paths join. A warp stops when every lane has exited or waits
// at a barrier (ptx_exec.cpp releases it).
#include <cstring>

#include "ptx_float.h"
#include "ptx_lanes.h"
#include "ptx_machine.h"

namespace emu {

namespace {

// Runs one warp until none of its lanes can go on, or until a fault ends the launch. An outer loop
// picks the group of lanes to run and the lowest counter among the others. An inner loop then
// steps that group through the decoded code with its counter in a local variable, so each way back
// to the outer loop first stores the counters of the lanes that stay alive. Registers are 64-bit
// slots, 32 in a row per register, while a predicate is one 32-bit word with a bit per lane.
// Macros expand the arithmetic cases into lane loops; memory and float work goes to helpers that
// get the same lane mask.
constexpr std::uint32_t kAll = 0xffffffffu;

// Runs BODY for each lane l set in the mask m, which must be in scope. The full mask gets a plain
// counted loop that can vectorise; otherwise mm &= mm - 1 drops the lowest set bit each round, so
// m = 0b1010 visits lanes 1 and 3 and m = 0 visits none. A break inside BODY would leave only the
// lane loop, so the operation macros put theirs after LANES.
#define LANES(BODY)                                  \
  do {                                               \
    if (m == kAll) {                                 \
      for (unsigned l = 0; l < 32; l++) {            \
        BODY;                                        \
      }                                              \
    } else {                                         \
      for (std::uint32_t mm = m; mm; mm &= mm - 1) { \
        unsigned l = (unsigned)__builtin_ctz(mm);    \
        BODY;                                        \
      }                                              \
    }                                                \
  } while (0)

// Register x starts at R + x * 32, so lane 5 of register 3 is R[101]. The cast comes first so that
// the product is formed in size_t.
#define SLOT(x) (R + (std::size_t)(x)*32)

// Lane-wise operation bodies in terms of a, b, c (typed U) and the carry k.
#define INT_CASES(W, U)                                                        \
  case Op::ADD##W: OP2(U, a + b);                                              \
  case Op::SUB##W: OP2(U, a - b);                                              \
  case Op::MULLO##W: OP2(U, lane::mullo<U>(a, b));                             \
  case Op::MULHI_U##W: OP2(U, lane::mulhi_u<U>(a, b));                         \
  case Op::MULHI_S##W: OP2(U, lane::mulhi_s<U>(a, b));                         \
  case Op::MADLO##W: OP3(U, lane::mullo<U>(a, b) + c);                         \
  case Op::MADHI_U##W: OP3(U, lane::mulhi_u<U>(a, b) + c);                     \
  case Op::MADHI_S##W: OP3(U, lane::mulhi_s<U>(a, b) + c);                     \
  case Op::DIV_U##W: OP2(U, lane::div_u<U>(a, b));                             \
  case Op::DIV_S##W: OP2(U, lane::div_s<U>(a, b));                             \
  case Op::REM_U##W: OP2(U, lane::rem_u<U>(a, b));                             \
  case Op::REM_S##W: OP2(U, lane::rem_s<U>(a, b));                             \
  case Op::MIN_U##W: OP2(U, a < b ? a : b);                                    \
  case Op::MIN_S##W: OP2(U, (lane::Sg<U>)a < (lane::Sg<U>)b ? a : b);          \
  case Op::MAX_U##W: OP2(U, a > b ? a : b);                                    \
  case Op::MAX_S##W: OP2(U, (lane::Sg<U>)a > (lane::Sg<U>)b ? a : b);          \
  case Op::ABS##W: OP1(U, (lane::Sg<U>)a < 0 ? (U)(0 - (std::uint64_t)a) : a); \
  case Op::NEG##W: OP1(U, 0 - (std::uint64_t)a);                               \
  case Op::AND##W: OP2(U, a& b);                                               \
  case Op::OR##W: OP2(U, a | b);                                               \
  case Op::XOR##W: OP2(U, a ^ b);                                              \
  case Op::NOT##W: OP1(U, ~a);                                                 \
  case Op::SHL##W: OP2(U, lane::shl<U>(a, (std::uint32_t)RB[l]));              \
  case Op::SHR_U##W: OP2(U, lane::shr_u<U>(a, (std::uint32_t)RB[l]));          \
  case Op::SHR_S##W: OP2(U, lane::shr_s<U>(a, (std::uint32_t)RB[l]));          \
  case Op::SETEQ##W: SET(U, a == b);                                           \
  case Op::SETNE##W: SET(U, a != b);                                           \
  case Op::SETLT_U##W: SET(U, a < b);                                          \
  case Op::SETLE_U##W: SET(U, a <= b);                                         \
  case Op::SETGT_U##W: SET(U, a > b);                                          \
  case Op::SETGE_U##W: SET(U, a >= b);                                         \
  case Op::SETLT_S##W: SET(U, (lane::Sg<U>)a < (lane::Sg<U>)b);                \
  case Op::SETLE_S##W: SET(U, (lane::Sg<U>)a <= (lane::Sg<U>)b);               \
  case Op::SETGT_S##W: SET(U, (lane::Sg<U>)a > (lane::Sg<U>)b);                \
  case Op::SETGE_S##W: SET(U, (lane::Sg<U>)a >= (lane::Sg<U>)b);

// Carry-chained forms: the sum in the double width, its high half the new carry.
#define CARRY_CASES(W, U, D)                                                                     \
  case Op::ADDCC##W: CC2(U, D, (D)a + b, 1);                                                     \
  case Op::ADDC##W: CC2(U, D, (D)a + b + k, 0);                                                  \
  case Op::ADDCCC##W: CC2(U, D, (D)a + b + k, 1);                                                \
  case Op::SUBCC##W: CC2(U, D, (D)a - b, 2);                                                     \
  case Op::SUBC##W: CC2(U, D, (D)a - b - k, 0);                                                  \
  case Op::SUBCCC##W: CC2(U, D, (D)a - b - k, 2);                                                \
  case Op::MADLOCC##W: CC3(U, D, (D)(U)((D)a * b) + c, 1);                                       \
  case Op::MADHICC##W: CC3(U, D, (D)(U)(((D)a * b) >> lane::kBits<U>)+c, 1);                     \
  case Op::MADCLO##W: CC3(U, D, (D)(U)((D)a * b) + c + k, 0);                                    \
  case Op::MADCLOCC##W: CC3(U, D, (D)(U)((D)a * b) + c + k, 1);                                  \
  case Op::MADCHI##W: CC3(U, D, (D)(U)(((D)a * b) >> lane::kBits<U>)+c + k, 0);                  \
  case Op::MADCHICC##W: CC3(U, D, (D)(U)(((D)a * b) >> lane::kBits<U>)+c + k, 1);                \
  case Op::POPC##W: OP1(U, lane::popc<U>(a));                                                    \
  case Op::CLZ##W: OP1(U, lane::clz<U>(a));                                                      \
  case Op::BREV##W: OP1(U, lane::brev<U>(a));                                                    \
  case Op::BFIND_U##W: OP1(U, lane::bfind<U>(a, false, in.flags & kShiftAmt));                   \
  case Op::BFIND_S##W: OP1(U, lane::bfind<U>(a, true, in.flags & kShiftAmt));                    \
  case Op::BFE_U##W: OP3(U, lane::bfe<U>(a, (std::uint32_t)RB[l], (std::uint32_t)RC[l], false)); \
  case Op::BFE_S##W: OP3(U, lane::bfe<U>(a, (std::uint32_t)RB[l], (std::uint32_t)RC[l], true));  \
  case Op::BFI##W: {                                                                             \
    const std::uint64_t* RE = SLOT(in.v[0]);                                                     \
    OP3(U, lane::bfi<U>(a, b, (std::uint32_t)RC[l], (std::uint32_t)RE[l]));                      \
  }

using u128 = unsigned __int128;

// A comparison's lanes into its predicate (and the complement into the second
// destination), combined with the third operand when the setp has .and/.or/.xor.
inline void set_pred(const Inst& in, std::uint32_t m, std::uint32_t r, std::uint32_t* PR) {
  // The complement is taken before the third operand is combined in, so the second destination
  // gets (!r) op c and not !(r op c). With .and and c false, both destinations end up false.
  std::uint32_t q = ~r;
  if (in.mode) {
    std::uint32_t c = PR[in.c];
    // On a setp this flag means that the third operand is negated.
    if (in.flags & kPredDest) c = ~c;
    if (in.mode == 1)
      r &= c, q &= c;
    else if (in.mode == 2)
      r |= c, q |= c;
    else
      r ^= c, q ^= c;
  }
  // Lanes outside m keep their old bit: old 0b1000, r 0b0101 and m 0b0110 give 0b1100. The third
  // operand was read earlier, so it may be the same predicate as the destination.
  PR[in.d] = (PR[in.d] & ~m) | (r & m);
  if (in.d2 != kNoSlot) PR[in.d2] = (PR[in.d2] & ~m) | (q & m);
}

}  // namespace

// The lane loops vectorise; with AVX2 where the host has it.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_ADDRESS__)
__attribute__((target_clones("avx2", "default")))
#endif
bool run_warp(Block &blk, Warp &w) {
  const Program& P = *blk.prog;
  const Inst* code = P.code.data();
  std::uint64_t* R = w.regs;
  std::uint32_t* PR = w.preds;
  std::uint64_t* K = w.cc;
  // Null when no instruction counts are wanted; otherwise it is indexed by program counter.
  std::uint64_t* counts = blk.lane_counts;
  const std::uint64_t seed = blk.launch->seed;

  for (;;) {
    // The lanes to run: those at the lowest program counter of the runnable ones.
    std::uint32_t runnable = w.valid & ~w.exited & ~w.waiting;
    // True means only that nothing is runnable: the lanes may be done or may be held at a barrier,
    // and the caller has to tell which from exited and waiting.
    if (!runnable) return true;
    // The largest value serves as "no such lane": it loses each min, and a merge left at ~0u means
    // that no other group waits further on.
    std::uint32_t pc = ~0u, merge = ~0u;
    for (std::uint32_t mm = runnable; mm; mm &= mm - 1) pc = std::min(pc, w.pc[__builtin_ctz(mm)]);
    std::uint32_t active = 0;
    // Splits the runnable lanes into the group at pc and the rest. With counters 7, 7, 12 and 20,
    // lanes 0 and 1 run from 7 and merge is 12, the first place where another lane could join
    // them.
    for (std::uint32_t mm = runnable; mm; mm &= mm - 1) {
      unsigned l = (unsigned)__builtin_ctz(mm);
      if (w.pc[l] == pc)
        active |= 1u << l;
      else
        merge = std::min(merge, w.pc[l]);
    }
    // Runs the group until it branches apart, stops or reaches a waiting lane's counter.
    for (;;) {
      // The group has caught up with waiting lanes. Its counter goes back into w.pc and the outer
      // loop then forms a larger group from both.
      if (pc == merge) {
        // The entries of active lanes have been stale since the group was formed, because only the
        // local pc moved. The other lanes must keep their own value.
        for (std::uint32_t l = 0; l < 32; l++) w.pc[l] = (active >> l & 1) ? pc : w.pc[l];
        break;
      }
      const Inst& in = code[pc];
      std::uint32_t m = active;
      // m may become 0 here and the instruction is still dispatched: lane loops then do nothing,
      // and the control cases below handle m == 0 themselves. The bits that ~PR sets for inactive
      // lanes are dropped by the and.
      if (in.guard != kNoSlot) m &= in.guard_negated ? ~PR[in.guard] : PR[in.guard];
      // Counts the lanes that reach the instruction, including those whose guard switches it off.
      if (counts) counts[pc] += active == kAll ? 32u : (unsigned)__builtin_popcount(active);
      // An absent operand points at slot 0 merely to have a valid pointer. An operation without a
      // register destination must therefore not store through RD.
      const std::uint64_t* RA = SLOT(in.a == kNoSlot ? 0 : in.a);
      const std::uint64_t* RB = SLOT(in.b == kNoSlot ? 0 : in.b);
      const std::uint64_t* RC = SLOT(in.c == kNoSlot ? 0 : in.c);
      std::uint64_t* RD = SLOT(in.d == kNoSlot ? 0 : in.d);
// The result is cut to U and stored zero-extended, so the upper bits of a narrow register's slot
// are cleared: negating a 16-bit 1 stores 0xffff, not 64 set bits. The source is read before the
// store, so both may be one register.
#define OP1(U, E)                  \
  LANES({                          \
    U a = (U)RA[l];                \
    RD[l] = (std::uint64_t)(U)(E); \
  });                              \
  break
// b can go unused because the shifts read their count from RB as 32 bits. Taken through a 16-bit
// U, a count of 0x10000 would turn into 0.
#define OP2(U, E)                  \
  LANES({                          \
    U a = (U)RA[l];                \
    U b = (U)RB[l];                \
    (void)b;                       \
    RD[l] = (std::uint64_t)(U)(E); \
  });                              \
  break
#define OP3(U, E)                  \
  LANES({                          \
    U a = (U)RA[l];                \
    U b = (U)RB[l];                \
    U c = (U)RC[l];                \
    (void)b;                       \
    (void)c;                       \
    RD[l] = (std::uint64_t)(U)(E); \
  });                              \
  break
// Collects the result bits of all lanes in r before any predicate changes; set_pred then applies
// the mask and the optional third operand.
#define SET(U, E)                   \
  {                                 \
    std::uint32_t r = 0;            \
    LANES({                         \
      U a = (U)RA[l];               \
      U b = (U)RB[l];               \
      r |= (std::uint32_t)(E) << l; \
    });                             \
    set_pred(in, m, r, PR);         \
  }                                 \
  break
// kind 1: carry out of the sum; 2: borrow out of the difference; 0: none.
#define CC2(U, D, E, KIND)                                   \
  LANES({                                                    \
    U a = (U)RA[l];                                          \
    U b = (U)RB[l];                                          \
    D k = (D)K[l];                                           \
    (void)k;                                                 \
    D s = E;                                                 \
    RD[l] = (U)s;                                            \
    if (KIND) K[l] = (std::uint64_t)(s >> lane::kBits<U>)&1; \
  });                                                        \
  break
// Works in the double width D, where bit kBits<U> is the carry: 0xffffffff + 1 in 32 bits leaves 0
// in RD and 1 in K. Even the largest sum with a carry in, 2 * 0xffffffff + 1, carries only 1. A
// borrow shows in the same bit, as 0 - 1 wraps to all ones in D, so any non-zero KIND is stored
// the same way. With KIND 0 the old carry stays in K.
#define CC3(U, D, E, KIND)                                   \
  LANES({                                                    \
    U a = (U)RA[l];                                          \
    U b = (U)RB[l];                                          \
    U c = (U)RC[l];                                          \
    D k = (D)K[l];                                           \
    (void)k;                                                 \
    D s = E;                                                 \
    RD[l] = (U)s;                                            \
    if (KIND) K[l] = (std::uint64_t)(s >> lane::kBits<U>)&1; \
  });                                                        \
  break
      // The operation macros end in their own break, so the cases do not fall through. A break
      // leads to pc++ below, continue keeps a pc that was just set, and goto regroup is for cases
      // that have stored the lanes' counters.
      switch (in.op) {
        // 16-bit operands are promoted to int in the expressions, and the cast back in the store
        // gives the wrap: 0xffff + 1 becomes 0. The carry forms exist for 32 and 64 bits only, the
        // latter with u128 as the double width.
        INT_CASES(16, std::uint16_t)
        INT_CASES(32, std::uint32_t)
        INT_CASES(64, std::uint64_t)
        CARRY_CASES(32, std::uint32_t, std::uint64_t)
        CARRY_CASES(64, std::uint64_t, u128)
        case Op::MULWIDE_U16: OP2(std::uint32_t, (std::uint32_t)(std::uint16_t)a * (std::uint16_t)b);
        // U is the type of the result, so the operands are first narrowed to 16 bits and
        // sign-extended: 0xfffe times 3 is -6, stored as 0xfffffffa.
        case Op::MULWIDE_S16: OP2(std::uint32_t, (std::uint32_t)((std::int32_t)(std::int16_t)a * (std::int16_t)b));
        // One factor is widened before multiplying, otherwise the product would wrap at 32 bits:
        // 0xffffffff * 2 must give 0x1fffffffe.
        case Op::MULWIDE_U32: OP2(std::uint64_t, (std::uint64_t)(std::uint32_t)a * (std::uint32_t)b);
        case Op::MULWIDE_S32: OP2(std::uint64_t, (std::uint64_t)((std::int64_t)(std::int32_t)a * (std::int32_t)b));
        // Only the factors are narrowed to 32 bits; c is added as a full 64-bit value and the sum
        // wraps.
        case Op::MADWIDE_U32: OP3(std::uint64_t, (std::uint64_t)(std::uint32_t)a * (std::uint32_t)b + c);
        case Op::MADWIDE_S32: OP3(std::uint64_t, (std::uint64_t)((std::int64_t)(std::int32_t)a * (std::int32_t)b) + c);
        case Op::MUL24LO_U: OP2(std::uint32_t, (std::uint32_t)((std::uint64_t)(a & 0xffffff) * (b & 0xffffff)));
        case Op::MUL24LO_S:
          // The second argument of sext is a width in bytes, so 0xffffff becomes -1.
          OP2(std::uint32_t, (std::uint32_t)(lane::sext(a & 0xffffff, 3) * lane::sext(b & 0xffffff, 3)));
        // Keeps bits 16 to 47 of the 48-bit product: 0x800000 * 2 is 0x1000000, which gives 0x100.
        case Op::MUL24HI_U: OP2(std::uint32_t, (std::uint32_t)(((std::uint64_t)(a & 0xffffff) * (b & 0xffffff)) >> 16));
        case Op::MUL24HI_S:
          OP2(std::uint32_t,
              (std::uint32_t)((std::uint64_t)(lane::sext(a & 0xffffff, 3) * lane::sext(b & 0xffffff, 3)) >> 16));
        case Op::PRMT: OP3(std::uint32_t, lane::prmt(a, b, c, (unsigned)in.imm));
        case Op::SHFL_WRAP: OP3(std::uint32_t, lane::shf(a, b, c, true, false));
        case Op::SHFL_CLAMP: OP3(std::uint32_t, lane::shf(a, b, c, true, true));
        case Op::SHFR_WRAP: OP3(std::uint32_t, lane::shf(a, b, c, false, false));
        case Op::SHFR_CLAMP: OP3(std::uint32_t, lane::shf(a, b, c, false, true));
        case Op::MOV: LANES(RD[l] = RA[l]); break;
        case Op::CVT_INT: {
          // Source, destination and destination register widths in bytes. Each must be 1 to 8,
          // since 0 would shift by 64. The value is extended from the source type, cut to the
          // destination type, then cut to the register: a signed byte 0xff to a signed 16-bit type
          // in a 4-byte register gives 0xffffffff, to an unsigned one 0xffff.
          const unsigned sb = in.size, db = (unsigned)in.imm, rb = in.size2;
          const bool ss = in.flags & kSigned, ds = in.mode;
          const std::uint64_t rmask = lane::kMask<std::uint64_t> >> (64 - 8 * rb);
          LANES({
            std::uint64_t v = ss ? (std::uint64_t)lane::sext(RA[l], sb) : RA[l] & (~0ull >> (64 - 8 * sb));
            v = ds ? (std::uint64_t)lane::sext(v, db) : v & (~0ull >> (64 - 8 * db));
            RD[l] = v & rmask;
          });
          break;
        }
        case Op::PACK: {
          // Element 0 lands in the lowest bits: the 2-byte elements 0x1111 and 0x2222 pack to
          // 0x22221111. The elements together must fit in 64 bits, or the shift goes out of range.
          const unsigned bits = 8u * in.size;
          const std::uint64_t em = ~0ull >> (64 - bits);
          LANES({
            std::uint64_t v = 0;
            for (unsigned i = 0; i < in.vec; i++) v |= (SLOT(in.v[i])[l] & em) << (bits * i);
            RD[l] = v;
          });
          break;
        }
        case Op::UNPACK: {
          const unsigned bits = 8u * in.size;
          const std::uint64_t em = ~0ull >> (64 - bits);
          // The source is copied into v first because one of the destinations may be the same
          // register.
          LANES({
            std::uint64_t v = RA[l];
            for (unsigned i = 0; i < in.vec; i++) SLOT(in.v[i])[l] = (v >> (bits * i)) & em;
          });
          break;
        }
        case Op::SELP: {
          // in.c is a predicate number here, so the RC pointer formed above has no meaning and is
          // not used.
          const std::uint32_t p = PR[in.c];
          LANES(RD[l] = (p >> l & 1) ? RA[l] : RB[l]);
          break;
        }
        case Op::PAND:
        case Op::POR:
        case Op::PXOR:
        case Op::PNOT:
        case Op::PMOV: {
          // These operands index PR, not R. Without a first operand, the constant in imm is spread
          // to all lanes, as all ones or zero.
          std::uint32_t x = in.a == kNoSlot ? (in.imm ? kAll : 0) : PR[in.a], y = in.b == kNoSlot ? 0 : PR[in.b];
          // For predicate operations these two flags stand for a negated first and second operand.
          if (in.flags & kSigned) x = ~x;
          if (in.flags & kSat) y = ~y;
          std::uint32_t r = in.op == Op::PAND   ? x & y
                            : in.op == Op::POR  ? x | y
                            : in.op == Op::PXOR ? x ^ y
                            : in.op == Op::PNOT ? ~x
                                                : x;
          PR[in.d] = (PR[in.d] & ~m) | (r & m);
          break;
        }
        case Op::FLOAT: exec_float(in, R, m, seed, pc); break;
        case Op::SETP_F: set_pred(in, m, compare_float(in, R, m), PR); break;
        case Op::CVTA_TO:
        case Op::CVTA_FROM: {
          // Shared and local memory appear in the generic address space at a fixed window base, so
          // the conversion subtracts or adds it. Other spaces have base 0 and keep the address
          // unchanged.
          std::uint64_t base = in.space == Space::Shared ? kSharedWindow : in.space == Space::Local ? kLocalWindow : 0;
          const std::uint64_t vm = in.size == 4 ? 0xffffffffull : ~0ull;
          if (in.op == Op::CVTA_TO)
            LANES(RD[l] = (RA[l] - base) & vm);
          else
            LANES(RD[l] = (RA[l] + base) & vm);
          break;
        }
        case Op::LD:
        case Op::ST:
        case Op::ATOM:
        case Op::RED:
          // With no lane left the access is skipped entirely. A false result ends the warp at
          // once, without storing the group's counters.
          if (m && !exec_memory(blk, w, in, m, pc)) return false;
          break;
        case Op::BRA: {
          std::uint32_t target = (std::uint32_t)in.imm;
          // The whole group jumps, so it can stay together and keep its local pc.
          if (m == active) {
            // With merge at 12 and a target of 20, the lanes at 12 are now the lowest and must run
            // first. A target equal to merge is caught at the top of the inner loop, and a lower
            // one, such as a loop's back edge, leaves this group the lowest.
            if (target > merge) {  // jumps past a waiting lane: choose anew
              for (std::uint32_t mm = active; mm; mm &= mm - 1) w.pc[__builtin_ctz(mm)] = target;
              goto regroup;
            }
            pc = target;
            continue;
          }
          if (m == 0) break;
          // The group splits: takers go to the target and the others to the next instruction.
          // Regrouping then runs whichever side is lower.
          for (std::uint32_t mm = active; mm; mm &= mm - 1) {
            unsigned l = (unsigned)__builtin_ctz(mm);
            w.pc[l] = (m >> l & 1) ? target : pc + 1;
          }
          goto regroup;
        }
        case Op::BAR:
          if (m != active) {
            // The thread's number in the block is warp index times 32 plus lane, so lane 5 of warp
            // 2 is 69. The lane named is the lowest one that skips the barrier.
            return blk.raise("synccheck", w.index * 32 + (unsigned)__builtin_ctz(active & ~m), pc,
                             "bar.sync under a predicate that part of the warp does not take");
          }
          // The counters stay on the barrier itself. Whoever clears waiting must also move them
          // on, or the lanes would run the same barrier again.
          for (std::uint32_t mm = active; mm; mm &= mm - 1) w.pc[__builtin_ctz(mm)] = pc;
          w.waiting |= active;
          goto regroup;
        case Op::EXIT:
          if (m == 0) break;
          // Exited lanes need no counter, as they are never runnable again; those that stay must
          // be moved past the exit before regrouping.
          w.exited |= m;
          if (m != active) {
            for (std::uint32_t mm = active & ~m; mm; mm &= mm - 1) w.pc[__builtin_ctz(mm)] = pc + 1;
          }
          goto regroup;
        case Op::TRAP:
          if (m) return blk.raise("trap", w.index * 32 + (unsigned)__builtin_ctz(m), pc, "trap");
          break;
        case Op::NOP: break;
        case Op::UNSUPPORTED:
        default:
          // Raised when the instruction is reached, not when the program is loaded, so a kernel
          // may contain one on a path it does not take. The guard is not consulted: active names
          // the thread, and m may be 0.
          return blk.raise("unsupported", w.index * 32 + (unsigned)__builtin_ctz(active), pc,
                           "instruction '" + P.texts[in.text] + "' is not supported");
      }
      pc++;
    }
  regroup:;
  }
}

}  // namespace emu
