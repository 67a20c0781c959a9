// Floating-point and conversion instructions: IEEE arithmetic of the host in
// the rounding mode the instruction names, flushing of subnormals under .ftz,
// the clamping float-to-integer conversions, and the approximate instructions,
// whose result the seed chooses among the exact value and the ones off by the
// documented maximum error.
#pragma once

#include <cstdint>

#include "ptx_program.h"

namespace emu {

enum class FOp : std::uint8_t {
  Add,
  Sub,
  Mul,
  Fma,
  Div,
  DivApprox,
  DivFull,
  Rcp,
  RcpApprox,
  Sqrt,
  SqrtApprox,
  RsqrtApprox,
  Ex2,
  Lg2,
  Sin,
  Cos,
  Min,
  Max,
  Neg,
  Abs,
  CvtFF,
  CvtFI,
  CvtIF,
  Mov
};

enum class FCmp : std::uint8_t { Eq, Ne, Lt, Le, Gt, Ge, Equ, Neu, Ltu, Leu, Gtu, Geu, Num, Nan };

// Runs a FLOAT instruction for the lanes of mask; regs is the warp's register file.
// seed and pc choose the approximate results.
void exec_float(const Inst& in, std::uint64_t* regs, std::uint32_t mask, std::uint64_t seed, std::uint32_t pc);

// A SETP_F comparison for the lanes of mask: the bit per lane.
std::uint32_t compare_float(const Inst& in, const std::uint64_t* regs, std::uint32_t mask);

}  // namespace emu
