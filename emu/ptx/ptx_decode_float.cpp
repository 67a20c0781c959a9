// Float arithmetic and conversions to their opcodes (FLOAT with a sub-operation,
// CVT_INT for integer-to-integer conversions).
#include "ptx_decode_ctx.h"
#include "ptx_float.h"

namespace emu::decoding {

// Turns float arithmetic and cvt statements into executor instructions. Both paths store the
// rounding index, the ftz and sat flags and the operand widths; a FLOAT instruction carries its
// sub-operation in mode, while a conversion with no float side becomes CVT_INT. For conversions
// size is the source width and size2 the destination width. A refusal is recorded in the Decoder
// and may leave the instruction partly filled, so the caller has to look at dec.failed before
// using it.
void float_op(Ctx& c) {
  const Opcode& o = c.o;
  Inst* in = c.in;
  const std::string& b = o.base;
  const std::string& t = o.types.back();
  unsigned w = (unsigned)type_size(t);
  in->op = Op::FLOAT;
  in->cls = Cls::Other;
  in->size = in->size2 = (std::uint8_t)w;
  if (w != 4 && w != 8) return c.dec.fail("half precision");
  int r = rounding(o);
  // Without a modifier the index falls back to 0, the same as an explicit rn; r itself stays -1 so
  // that the later check can still tell the two apart.
  in->rnd = (std::uint8_t)(r < 0 ? 0 : r);
  if (o.has("ftz")) in->flags |= kFtz;
  if (o.has("sat")) in->flags |= kSat;
  bool approx = o.has("approx");
  FOp f;
  unsigned nsrc = 2;
  if (b == "add")
    f = FOp::Add;
  else if (b == "sub")
    f = FOp::Sub;
  else if (b == "mul")
    f = FOp::Mul;
  else if (b == "fma" || b == "mad")
    f = FOp::Fma, nsrc = 3;
  else if (b == "div")
    f = approx ? FOp::DivApprox : o.has("full") ? FOp::DivFull : FOp::Div;
  else if (b == "rcp")
    f = approx ? FOp::RcpApprox : FOp::Rcp, nsrc = 1;
  else if (b == "sqrt")
    f = approx ? FOp::SqrtApprox : FOp::Sqrt, nsrc = 1;
  else if (b == "rsqrt")
    f = FOp::RsqrtApprox, nsrc = 1;
  else if (b == "ex2")
    f = FOp::Ex2, nsrc = 1;
  else if (b == "lg2")
    f = FOp::Lg2, nsrc = 1;
  else if (b == "sin")
    f = FOp::Sin, nsrc = 1;
  else if (b == "cos")
    f = FOp::Cos, nsrc = 1;
  else if (b == "min")
    f = FOp::Min;
  else if (b == "max")
    f = FOp::Max;
  else if (b == "neg")
    f = FOp::Neg, nsrc = 1;
  else if (b == "abs")
    f = FOp::Abs, nsrc = 1;
  else
    return c.dec.fail("unknown float operation");
  // These sub-operations are accepted for f32 only. As rsqrt maps to RsqrtApprox with or without
  // .approx, every f64 rsqrt ends here.
  if ((f == FOp::Ex2 || f == FOp::Lg2 || f == FOp::Sin || f == FOp::Cos || f == FOp::DivApprox || f == FOp::DivFull ||
       f == FOp::SqrtApprox || f == FOp::RsqrtApprox || f == FOp::RcpApprox) &&
      w != 4)
    return c.dec.fail("this double-precision form");
  // In f32, plain div, rcp and sqrt must name their rounding: div.rn.f32 and div.full.f32 pass,
  // div.f32 does not. The f64 forms may omit it and run with index 0.
  if ((f == FOp::Rcp || f == FOp::Sqrt || f == FOp::Div) && r < 0 && w == 4 && !approx)
    return c.dec.fail("missing rounding modifier");
  in->mode = (std::uint8_t)f;
  if (!c.need(1 + nsrc)) return;
  in->d = c.dst(0);
  in->a = c.src(1, w);
  if (nsrc >= 2) in->b = c.src(2, w);
  if (nsrc >= 3) in->c = c.src(3, w);
}

void convert(Ctx& c) {
  const Opcode& o = c.o;
  Inst* in = c.in;
  if (o.types.size() != 2 || !c.need(2)) return c.dec.fail("cvt types");
  const std::string &dt = o.types[0], &st = o.types[1];
  in->size2 = (std::uint8_t)type_size(dt);
  in->size = (std::uint8_t)type_size(st);
  in->d = c.dst(0);
  in->a = c.src(1, in->size);
  int r = rounding(o);
  in->rnd = (std::uint8_t)(r < 0 ? 0 : r);
  if (o.has("ftz")) in->flags |= kFtz;
  if (o.has("sat")) in->flags |= kSat;
  if (!is_float(dt) && !is_float(st)) {
    in->op = Op::CVT_INT;
    in->cls = Cls::AddLogic;
    if (is_signed(st)) in->flags |= kSigned;
    if (o.has("sat")) return c.dec.fail("saturating integer conversion");
    // For cvt.s16.s8 into a 4-byte register, size2 becomes max(2, 4) = 4.
    in->size2 = std::max(in->size2, c.reg_size(0));  // the register gets the (sign-)extended value
    // Keeps the destination type's own width, 2 in that example, because size2 may just have been
    // widened.
    in->imm = (std::int64_t)type_size(dt);
    return;
  }
  in->op = Op::FLOAT;
  in->cls = Cls::Other;
  if (is_float(dt) && is_float(st)) {
    in->mode = (std::uint8_t)FOp::CvtFF;
  } else if (is_float(st)) {
    in->mode = (std::uint8_t)FOp::CvtFI;
    if (is_signed(dt)) in->flags |= kSigned;
    // Refuses both a missing modifier (-1) and the float modes 0 to 3; rzi, index 5, passes.
    if (r < 4) return c.dec.fail("float-to-integer rounding");
  } else {
    in->mode = (std::uint8_t)FOp::CvtIF;
    if (is_signed(st)) in->flags |= kSigned;
  }
  if ((in->size == 2 && is_float(st)) || (in->size2 == 2 && is_float(dt))) return c.dec.fail("half precision");
}

}  // namespace emu::decoding
