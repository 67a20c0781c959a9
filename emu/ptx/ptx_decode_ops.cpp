// One PTX instruction to one opcode of the executor: the opcode's modifiers
// and types pick the operation and width, the operands become slots. Integer,
// bit and comparison forms here; floats in ptx_decode_float.cpp, memory in
// ptx_decode_memory.cpp.
#include "ptx_decode_ctx.h"

namespace emu {

namespace decoding {

// Turns one parsed statement into one executor instruction. decode_instruction splits the opcode,
// handles control flow, moves, cvta, selp and predicate logic itself, and hands the rest to the
// decoder for its group. Those decoders choose an opcode from base, modifiers and the last type,
// then resolve operands to slots. Branch targets are left as fixups, since their labels may not be
// placed yet. Problems are recorded in dec.failed, not returned, so an instruction counts as
// decoded only if that stays empty.
void int_arith(Ctx& c) {
  const Opcode& o = c.o;
  Inst* in = c.in;
  const std::string& t = o.types.back();
  unsigned w = (unsigned)type_size(t);
  bool s = is_signed(t);
  bool cc = o.has("cc");
  const std::string& b = o.base;
  in->cls = Cls::AddLogic;
  if (w == 1) return c.dec.fail("8-bit arithmetic");
  // Steps from the 16-bit opcode to the one for w, so each such family must list its 16, 32 and
  // 64-bit members next to each other in Op: add.u32 is ADD16 plus 1.
  auto w3 = [&](Op n16) { in->op = plus(n16, width_index(w)); };
  // Carry families start at 32 bits and have two members. The return on failure leaves only this
  // lambda; int_arith goes on to the operands with dec.failed set.
  auto w2 = [&](Op n32) {
    if (w == 2) return c.dec.fail("16-bit carry-chain forms");
    in->op = plus(n32, w == 4 ? 0 : 1);
  };
  unsigned nsrc = 2;
  unsigned src_w = w;
  if (b == "add" || b == "sub" || b == "addc" || b == "subc") {
    if (b == "add") cc ? w2(Op::ADDCC32) : w3(Op::ADD16);
    if (b == "sub") cc ? w2(Op::SUBCC32) : w3(Op::SUB16);
    // addc and subc read the carry in either case; .cc picks the form that also writes it.
    if (b == "addc") w2(cc ? Op::ADDCCC32 : Op::ADDC32);
    if (b == "subc") w2(cc ? Op::SUBCCC32 : Op::SUBC32);
    if (cc || b == "addc" || b == "subc") in->cls = Cls::Carry;
  } else if (b == "mul" || b == "mad" || b == "madc") {
    in->cls = Cls::Multiply;
    nsrc = b == "mul" ? 2 : 3;
    bool lo = o.has("lo"), hi = o.has("hi"), wide = o.has("wide");
    // The result is twice as wide as the sources. Sources of 2 or 4 bytes work for mul, only 4
    // bytes for mad, and the other widths go through UNSUPPORTED to the failure below.
    if (wide) {
      src_w = w;
      if (b == "madc" || cc) return c.dec.fail("carry with .wide");
      if (b == "mul")
        in->op = w == 2   ? (s ? Op::MULWIDE_S16 : Op::MULWIDE_U16)
                 : w == 4 ? (s ? Op::MULWIDE_S32 : Op::MULWIDE_U32)
                          : Op::UNSUPPORTED;
      else
        in->op = w == 4 ? (s ? Op::MADWIDE_S32 : Op::MADWIDE_U32) : Op::UNSUPPORTED;
      if (in->op == Op::UNSUPPORTED) return c.dec.fail("this .wide width");
    } else if (b == "mul") {
      if (hi)
        w3(s ? Op::MULHI_S16 : Op::MULHI_U16);
      else
        w3(Op::MULLO16);
    } else if (b == "mad" && !cc) {
      if (hi)
        w3(s ? Op::MADHI_S16 : Op::MADHI_U16);
      else
        w3(Op::MADLO16);
    } else {
      // What gets here is madc, or mad with .cc. The high-half carry opcodes come in one
      // signedness only, so a signed type is refused.
      if (hi && s) return c.dec.fail("signed high half with carry");
      if (b == "mad")
        w2(hi ? Op::MADHICC32 : Op::MADLOCC32);
      else if (hi)
        w2(cc ? Op::MADCHICC32 : Op::MADCHI32);
      else
        w2(cc ? Op::MADCLOCC32 : Op::MADCLO32);
    }
    (void)lo;
  } else if (b == "mul24" || b == "mad24") {
    in->cls = Cls::Multiply;
    if (b == "mad24" || w != 4) return c.dec.fail("this 24-bit form");
    in->op = o.has("hi") ? (s ? Op::MUL24HI_S : Op::MUL24HI_U) : (s ? Op::MUL24LO_S : Op::MUL24LO_U);
  } else if (b == "div" || b == "rem") {
    in->cls = Cls::Other;
    if (b == "div")
      w3(s ? Op::DIV_S16 : Op::DIV_U16);
    else
      w3(s ? Op::REM_S16 : Op::REM_U16);
  } else if (b == "min") {
    w3(s ? Op::MIN_S16 : Op::MIN_U16);
  } else if (b == "max") {
    w3(s ? Op::MAX_S16 : Op::MAX_U16);
  } else if (b == "abs" || b == "neg" || b == "not") {
    nsrc = 1;
    w3(b == "abs" ? Op::ABS16 : b == "neg" ? Op::NEG16 : Op::NOT16);
  } else if (b == "and" || b == "or" || b == "xor") {
    w3(b == "and" ? Op::AND16 : b == "or" ? Op::OR16 : Op::XOR16);
  } else if (b == "shl" || b == "shr") {
    if (b == "shl")
      w3(Op::SHL16);
    else
      w3(s ? Op::SHR_S16 : Op::SHR_U16);
  } else {
    return c.dec.fail("unknown operation");
  }
  if (!c.need(1 + nsrc)) return;
  in->d = c.dst(0);
  in->a = c.src(1, src_w);
  // A shift count is a 4-byte operand whatever the type: shl.b64 reads 8 bytes for the value and 4
  // for the count.
  if (nsrc >= 2) in->b = c.src(2, (b == "shl" || b == "shr") ? 4 : src_w);
  // The addend of a wide mad has the width of the result: mad.wide.u32 multiplies 4-byte sources
  // and adds an 8-byte one.
  if (nsrc >= 3) in->c = c.src(3, (o.has("wide") ? 2 * w : w));
}

void bits(Ctx& c) {
  const Opcode& o = c.o;
  Inst* in = c.in;
  const std::string& t = o.types.back();
  unsigned w = (unsigned)type_size(t);
  in->cls = Cls::AddLogic;
  const std::string& b = o.base;
  // Added to a 32-bit opcode, this gives its 64-bit neighbour. Other widths are refused on the
  // next line, before k is used.
  unsigned k = w == 8 ? 1 : 0;
  if (w != 4 && w != 8) return c.dec.fail("this width");
  if (b == "popc" || b == "clz" || b == "brev" || b == "bfind") {
    if (!c.need(2)) return;
    in->op = plus(b == "popc"    ? Op::POPC32
                  : b == "clz"   ? Op::CLZ32
                  : b == "brev"  ? Op::BREV32
                  : is_signed(t) ? Op::BFIND_S32
                                 : Op::BFIND_U32,
                  k);
    if (o.has("shiftamt")) in->flags |= kShiftAmt;
    in->d = c.dst(0);
    in->a = c.src(1, w);
  } else if (b == "bfe") {
    if (!c.need(4)) return;
    in->op = plus(is_signed(t) ? Op::BFE_S32 : Op::BFE_U32, k);
    in->d = c.dst(0);
    in->a = c.src(1, w);
    // Position and length are 4-byte operands even when the field comes from a 64-bit value.
    in->b = c.src(2, 4);
    in->c = c.src(3, 4);
  } else if (b == "bfi") {
    if (!c.need(5)) return;
    in->op = plus(Op::BFI32, k);
    in->d = c.dst(0);
    in->a = c.src(1, w);
    in->b = c.src(2, w);
    in->c = c.src(3, 4);
    // bfi has four sources, one more than a, b and c can hold, so the length goes into v[0].
    in->v[0] = c.src(4, 4);
  } else if (b == "prmt") {
    if (!c.need(4) || w != 4) return c.dec.fail("prmt form");
    static const char* modes[] = {"", "f4e", "b4e", "rc8", "ecl", "ecr", "rc16"};
    in->imm = 0;
    // The index of the matching mode is the encoding; with no mode modifier imm stays 0.
    for (int m = 1; m < 7; m++)
      if (o.has(modes[m])) in->imm = m;
    in->op = Op::PRMT;
    in->d = c.dst(0);
    in->a = c.src(1, 4);
    in->b = c.src(2, 4);
    in->c = c.src(3, 4);
  } else if (b == "shf") {
    if (!c.need(4) || w != 4) return c.dec.fail("shf form");
    bool left = o.has("l"), clamp = o.has("clamp");
    in->op = left ? (clamp ? Op::SHFL_CLAMP : Op::SHFL_WRAP) : (clamp ? Op::SHFR_CLAMP : Op::SHFR_WRAP);
    in->d = c.dst(0);
    in->a = c.src(1, 4);
    in->b = c.src(2, 4);
    in->c = c.src(3, 4);
  }
}

void compare(Ctx& c) {
  const Opcode& o = c.o;
  Inst* in = c.in;
  Decoder& dec = c.dec;
  in->cls = Cls::AddLogic;
  if (o.types.empty() || c.nops() < 3) return dec.fail("setp type or operands");
  const std::string& t = o.types.back();
  unsigned w = (unsigned)type_size(t);
  const Operand& d = c.st.operands[0];
  in->d = dec.pred_slot(d.name);
  // The optional second predicate of a "p|q" destination arrives as the first item of the operand.
  if (!d.items.empty()) in->d2 = dec.pred_slot(d.items[0]);
  in->a = c.src(1, w);
  in->b = c.src(2, w);
  in->mode = o.has("and") ? 1 : o.has("or") ? 2 : o.has("xor") ? 3 : 0;
  // A boolean modifier brings a fourth operand, the predicate to combine with: setp.lt.and.s32
  // needs 4 operands, setp.lt.s32 exactly 3.
  if (in->mode) {
    if (c.nops() != 4) return dec.fail("setp's boolean operand");
    in->c = dec.pred_slot(c.st.operands[3].name);
    // For setp this flag means that the combining predicate is negated.
    if (c.st.operands[3].negated) in->flags |= kPredDest;
  } else if (c.nops() != 3) {
    return dec.fail("setp operands");
  }
  if (is_float(t)) {
    static const char* names[] = {"eq",  "ne",  "lt",  "le",  "gt",  "ge",  "equ",
                                  "neu", "ltu", "leu", "gtu", "geu", "num", "nan"};
    int cmp = -1;
    // has compares whole modifiers, so "lt" does not match "ltu". The index found is stored in imm
    // and must keep matching this table's order.
    for (int i = 0; i < 14; i++)
      if (o.has(names[i])) cmp = i;
    if (cmp < 0) return dec.fail("comparison");
    in->op = Op::SETP_F;
    in->imm = cmp;
    in->size = (std::uint8_t)w;
    if (o.has("ftz")) in->flags |= kFtz;
    return;
  }
  if (w == 1) return dec.fail("8-bit comparison");
  bool s = is_signed(t);
  Op base;
  // lo, ls, hi and hs always give the unsigned comparison; lt, le, gt and ge follow the type.
  // setp.lt.s32 gives SETLT_S16 plus 1, setp.lt.u32 SETLT_U16 plus 1.
  if (o.has("eq"))
    base = Op::SETEQ16;
  else if (o.has("ne"))
    base = Op::SETNE16;
  else if (o.has("lt") || o.has("lo"))
    base = s && o.has("lt") ? Op::SETLT_S16 : Op::SETLT_U16;
  else if (o.has("le") || o.has("ls"))
    base = s && o.has("le") ? Op::SETLE_S16 : Op::SETLE_U16;
  else if (o.has("gt") || o.has("hi"))
    base = s && o.has("gt") ? Op::SETGT_S16 : Op::SETGT_U16;
  else if (o.has("ge") || o.has("hs"))
    base = s && o.has("ge") ? Op::SETGE_S16 : Op::SETGE_U16;
  else
    return dec.fail("comparison");
  in->op = plus(base, width_index(w));
}

}  // namespace decoding

using namespace decoding;

void decode_instruction(Decoder& dec, const Statement& st, Inst* in) {
  Opcode o = split(st.text);
  Ctx c{dec, st, in, o};
  const std::string& b = o.base;
  const std::string t = o.types.empty() ? "" : o.types.back();
  // Memory, cvt and setp are sent off before the check for an empty type below, as each tests its
  // own types.
  if (b == "ld" || b == "ldu" || b == "st" || b == "atom" || b == "red") return memory(c);
  if (b == "cvt") return convert(c);
  if (b == "setp") return compare(c);
  if (b == "bra") {
    in->op = Op::BRA;
    in->cls = Cls::Branch;
    if (!c.need(1) || st.operands[0].kind != Operand::Name) return dec.fail("branch target");
    // The fixup takes the current code size as the branch's pc, so the caller must append this
    // instruction at exactly that index. The instance number keeps labels of a function inlined
    // twice apart.
    dec.fixups.push_back({(std::uint32_t)dec.prog->code.size(), dec.instance, st.operands[0].name});
    return;
  }
  // Inside an inlined call, ret must go on after the call and not end the thread, so it branches
  // to this instance's "$ret" label. In the kernel's body, instance 0, it falls to the EXIT case
  // below.
  if (b == "ret" && dec.instance > 0) {  // the end of the inlined function
    in->op = Op::BRA;
    in->cls = Cls::Branch;
    dec.fixups.push_back({(std::uint32_t)dec.prog->code.size(), dec.instance, "$ret"});
    return;
  }
  if (b == "ret" || b == "exit") {
    in->op = Op::EXIT;
    in->cls = Cls::Branch;
    return;
  }
  if (b == "trap") {
    in->op = Op::TRAP;
    return;
  }
  if (b == "membar" || b == "fence") {
    in->op = Op::NOP;
    return;
  }
  if (b == "bar" || b == "barrier") {
    in->op = Op::BAR;
    in->cls = Cls::Branch;
    // The excluded modifiers win over the accepted ones: bar.sync and a bare bar pass, but
    // bar.warp.sync is refused in spite of its sync.
    if (!(o.has("sync") || o.has("cta") || o.mods.empty()) || o.has("red") || o.has("arrive") || o.has("warp"))
      return dec.fail("this barrier form");
    if (c.nops() != 1 || st.operands[0].kind != Operand::Number) return dec.fail("a barrier other than one id");
    std::uint64_t id = 0;
    parse_number(st.operands[0].number, 4, &id);
    in->imm = (std::int64_t)id;
    return;
  }
  // From here on the decoders use types.back(), which is undefined on an empty list.
  if (t.empty()) return dec.fail("unknown instruction");
  if (b == "mov") {
    if (!c.need(2)) return;
    unsigned w = (unsigned)type_size(t);
    const Operand &d = st.operands[0], &a = st.operands[1];
    if (t == ".pred") {
      in->op = Op::PMOV;
      in->cls = Cls::AddLogic;
      in->d = dec.pred_slot(d.name);
      if (a.kind == Operand::Number) {  // mov.pred %p, 0 or 1
        std::uint64_t v = 0;
        parse_number(a.number, 1, &v);
        in->imm = v != 0;
      } else {
        in->a = dec.pred_slot(a.name);
      }
      return;
    }
    in->cls = Cls::Other;
    if (a.kind == Operand::Vector || d.kind == Operand::Vector) {
      const Operand& vec = a.kind == Operand::Vector ? a : d;
      unsigned n = (unsigned)vec.items.size();
      // The elements must divide the scalar evenly: mov.b64 with two elements gives 4 bytes each,
      // while three would leave a remainder of 2 and fail.
      if (n < 2 || n > 4 || w % n) return dec.fail("vector move");
      in->size = (std::uint8_t)(w / n);
      in->vec = (std::uint8_t)n;
      for (unsigned i = 0; i < n; i++) {
        Operand e;
        e.name = vec.items[i];
        if (e.name == "_")
          in->v[i] = dec.prog->slots++;
        else
          in->v[i] = dec.operand_slot(e, in->size);
      }
      // A vector source is packed into one register, a vector destination is unpacked from one. If
      // both are vectors this picks PACK, and dst then refuses the destination.
      in->op = a.kind == Operand::Vector ? Op::PACK : Op::UNPACK;
      // UNPACK writes through v alone and therefore has no d.
      in->d = in->op == Op::PACK ? c.dst(0) : kNoSlot;
      if (in->op == Op::UNPACK) in->a = c.src(1, w);
      return;
    }
    in->op = Op::MOV;
    in->d = c.dst(0);
    in->a = c.src(1, w);
    return;
  }
  if (b == "cvta") {
    if (!c.need(2)) return;
    in->cls = Cls::Other;
    in->op = o.has("to") ? Op::CVTA_TO : Op::CVTA_FROM;
    in->space = o.has("shared")  ? Space::Shared
                : o.has("local") ? Space::Local
                : o.has("const") ? Space::Const
                : o.has("param") ? Space::Param
                                 : Space::Global;
    in->size = (std::uint8_t)type_size(t);
    in->d = c.dst(0);
    in->a = c.src(1, in->size);
    return;
  }
  if (b == "selp") {
    if (!c.need(4)) return;
    in->op = Op::SELP;
    in->cls = Cls::AddLogic;
    unsigned w = (unsigned)type_size(t);
    in->d = c.dst(0);
    in->a = c.src(1, w);
    in->b = c.src(2, w);
    in->c = dec.pred_slot(st.operands[3].name);
    return;
  }
  // Has to come before the general dispatch, which would treat and.pred as integer logic on value
  // slots. The two flags are reused here as negation marks.
  if (t == ".pred" && (b == "and" || b == "or" || b == "xor" || b == "not")) {
    in->op = b == "and" ? Op::PAND : b == "or" ? Op::POR : b == "xor" ? Op::PXOR : Op::PNOT;
    in->cls = Cls::AddLogic;
    if (!c.need(b == "not" ? 2 : 3)) return;
    in->d = dec.pred_slot(st.operands[0].name);
    in->a = dec.pred_slot(st.operands[1].name);
    if (st.operands[1].negated) in->flags |= kSigned;  // marks !a
    if (b != "not") {
      in->b = dec.pred_slot(st.operands[2].name);
      if (st.operands[2].negated) in->flags |= kSat;  // marks !b
    }
    return;
  }
  if (b == "popc" || b == "clz" || b == "brev" || b == "bfind" || b == "bfe" || b == "bfi" || b == "prmt" || b == "shf")
    return bits(c);
  if (is_float(t)) return float_op(c);
  // Any base not recognised so far also ends up here and is refused by int_arith's last branch.
  return int_arith(c);
}

}  // namespace emu
