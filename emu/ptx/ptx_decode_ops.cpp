// One PTX instruction to one opcode of the executor: the opcode's modifiers
// and types pick the operation and width, the operands become slots.
#include <algorithm>

#include "ptx_decode.h"
#include "ptx_float.h"
#include "ptx_memory.h"

namespace emu {

namespace {

struct Opcode {
  std::string base;
  std::vector<std::string> mods;   // modifiers in order, without types
  std::vector<std::string> types;  // type suffixes in order
  bool has(std::string_view m) const { return std::find(mods.begin(), mods.end(), m) != mods.end(); }
};

Opcode split(const std::string &text) {
  Opcode o;
  std::size_t i = text.find('.');
  o.base = text.substr(0, i);
  while (i != std::string::npos) {
    std::size_t j = text.find('.', i + 1);
    std::string part = text.substr(i, j == std::string::npos ? std::string::npos : j - i);
    if (type_size(part) && part != ".pred") {
      o.types.push_back(part);
    } else if (part == ".pred") {
      o.types.push_back(part);
    } else {
      o.mods.push_back(part.substr(1));
    }
    i = j;
  }
  return o;
}

unsigned width_index(unsigned bytes) { return bytes == 2 ? 0 : bytes == 4 ? 1 : 2; }
Op plus(Op base, unsigned k) { return (Op)((unsigned)base + k); }

bool is_float(const std::string &t) { return t.size() > 1 && t[1] == 'f'; }
bool is_signed(const std::string &t) { return t.size() > 1 && t[1] == 's'; }

int rounding(const Opcode &o) {
  static const char *names[] = {"rn", "rz", "rm", "rp", "rni", "rzi", "rmi", "rpi"};
  for (int r = 0; r < 8; r++)
    if (o.has(names[r])) return r;
  return -1;
}

struct Ctx {
  Decoder &dec;
  const Statement &st;
  Inst *in;
  const Opcode &o;
  std::size_t nops() const { return st.operands.size(); }
  bool need(std::size_t n) {
    if (st.operands.size() != n) dec.fail("expected " + std::to_string(n) + " operands");
    return st.operands.size() == n;
  }
  std::uint32_t dst(std::size_t i) {
    const Operand &op = st.operands[i];
    Reg r;
    if (op.kind != Operand::Name || !dec.lookup(op.name, &r)) {
      if (op.kind == Operand::Name && op.name == "_") return dec.prog->slots++;
      dec.fail("destination is not a register");
      return 0;
    }
    return r.slot;
  }
  std::uint32_t src(std::size_t i, unsigned width) { return dec.operand_slot(st.operands[i], width); }
  std::uint8_t reg_size(std::size_t i) {
    Reg r;
    if (dec.lookup(st.operands[i].name, &r)) return r.size;
    return 8;
  }
};

void int_arith(Ctx &c) {
  const Opcode &o = c.o;
  Inst *in = c.in;
  const std::string &t = o.types.back();
  unsigned w = (unsigned)type_size(t);
  bool s = is_signed(t);
  bool cc = o.has("cc");
  const std::string &b = o.base;
  in->cls = Cls::AddLogic;
  if (w == 1) return c.dec.fail("8-bit arithmetic");
  auto w3 = [&](Op n16) { in->op = plus(n16, width_index(w)); };
  auto w2 = [&](Op n32) {
    if (w == 2) return c.dec.fail("16-bit carry-chain forms");
    in->op = plus(n32, w == 4 ? 0 : 1);
  };
  unsigned nsrc = 2;
  unsigned src_w = w;
  if (b == "add" || b == "sub" || b == "addc" || b == "subc") {
    if (b == "add") cc ? w2(Op::ADDCC32) : w3(Op::ADD16);
    if (b == "sub") cc ? w2(Op::SUBCC32) : w3(Op::SUB16);
    if (b == "addc") w2(cc ? Op::ADDCCC32 : Op::ADDC32);
    if (b == "subc") w2(cc ? Op::SUBCCC32 : Op::SUBC32);
    if (cc || b == "addc" || b == "subc") in->cls = Cls::Carry;
  } else if (b == "mul" || b == "mad" || b == "madc") {
    in->cls = Cls::Multiply;
    nsrc = b == "mul" ? 2 : 3;
    bool lo = o.has("lo"), hi = o.has("hi"), wide = o.has("wide");
    if (wide) {
      src_w = w;
      if (b == "madc" || cc) return c.dec.fail("carry with .wide");
      if (b == "mul") in->op = w == 2 ? (s ? Op::MULWIDE_S16 : Op::MULWIDE_U16) : w == 4 ? (s ? Op::MULWIDE_S32 : Op::MULWIDE_U32) : Op::UNSUPPORTED;
      else in->op = w == 4 ? (s ? Op::MADWIDE_S32 : Op::MADWIDE_U32) : Op::UNSUPPORTED;
      if (in->op == Op::UNSUPPORTED) return c.dec.fail("this .wide width");
    } else if (b == "mul") {
      if (hi) w3(s ? Op::MULHI_S16 : Op::MULHI_U16);
      else w3(Op::MULLO16);
    } else if (b == "mad" && !cc) {
      if (hi) w3(s ? Op::MADHI_S16 : Op::MADHI_U16);
      else w3(Op::MADLO16);
    } else {
      if (hi && s) return c.dec.fail("signed high half with carry");
      if (b == "mad") w2(hi ? Op::MADHICC32 : Op::MADLOCC32);
      else if (hi) w2(cc ? Op::MADCHICC32 : Op::MADCHI32);
      else w2(cc ? Op::MADCLOCC32 : Op::MADCLO32);
    }
    (void)lo;
  } else if (b == "mul24" || b == "mad24") {
    in->cls = Cls::Multiply;
    if (b == "mad24" || w != 4) return c.dec.fail("this 24-bit form");
    in->op = o.has("hi") ? (s ? Op::MUL24HI_S : Op::MUL24HI_U) : (s ? Op::MUL24LO_S : Op::MUL24LO_U);
  } else if (b == "div" || b == "rem") {
    in->cls = Cls::Other;
    if (b == "div") w3(s ? Op::DIV_S16 : Op::DIV_U16);
    else w3(s ? Op::REM_S16 : Op::REM_U16);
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
    if (b == "shl") w3(Op::SHL16);
    else w3(s ? Op::SHR_S16 : Op::SHR_U16);
  } else {
    return c.dec.fail("unknown operation");
  }
  if (!c.need(1 + nsrc)) return;
  in->d = c.dst(0);
  in->a = c.src(1, src_w);
  if (nsrc >= 2) in->b = c.src(2, (b == "shl" || b == "shr") ? 4 : src_w);
  if (nsrc >= 3) in->c = c.src(3, (o.has("wide") ? 2 * w : w));
}

void bits(Ctx &c) {
  const Opcode &o = c.o;
  Inst *in = c.in;
  const std::string &t = o.types.back();
  unsigned w = (unsigned)type_size(t);
  in->cls = Cls::AddLogic;
  const std::string &b = o.base;
  unsigned k = w == 8 ? 1 : 0;
  if (w != 4 && w != 8) return c.dec.fail("this width");
  if (b == "popc" || b == "clz" || b == "brev" || b == "bfind") {
    if (!c.need(2)) return;
    in->op = plus(b == "popc" ? Op::POPC32 : b == "clz" ? Op::CLZ32 : b == "brev" ? Op::BREV32
                  : is_signed(t) ? Op::BFIND_S32 : Op::BFIND_U32, k);
    if (o.has("shiftamt")) in->flags |= kShiftAmt;
    in->d = c.dst(0);
    in->a = c.src(1, w);
  } else if (b == "bfe") {
    if (!c.need(4)) return;
    in->op = plus(is_signed(t) ? Op::BFE_S32 : Op::BFE_U32, k);
    in->d = c.dst(0);
    in->a = c.src(1, w);
    in->b = c.src(2, 4);
    in->c = c.src(3, 4);
  } else if (b == "bfi") {
    if (!c.need(5)) return;
    in->op = plus(Op::BFI32, k);
    in->d = c.dst(0);
    in->a = c.src(1, w);
    in->b = c.src(2, w);
    in->c = c.src(3, 4);
    in->v[0] = c.src(4, 4);
  } else if (b == "prmt") {
    if (!c.need(4) || w != 4) return c.dec.fail("prmt form");
    static const char *modes[] = {"", "f4e", "b4e", "rc8", "ecl", "ecr", "rc16"};
    in->imm = 0;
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

void compare(Ctx &c) {
  const Opcode &o = c.o;
  Inst *in = c.in;
  Decoder &dec = c.dec;
  in->cls = Cls::AddLogic;
  const std::string &t = o.types.back();
  unsigned w = (unsigned)type_size(t);
  if (c.nops() < 3) return dec.fail("setp operands");
  const Operand &d = c.st.operands[0];
  in->d = dec.pred_slot(d.name);
  if (!d.items.empty()) in->d2 = dec.pred_slot(d.items[0]);
  in->a = c.src(1, w);
  in->b = c.src(2, w);
  in->mode = o.has("and") ? 1 : o.has("or") ? 2 : o.has("xor") ? 3 : 0;
  if (in->mode) {
    if (c.nops() != 4) return dec.fail("setp's boolean operand");
    in->c = dec.pred_slot(c.st.operands[3].name);
    if (c.st.operands[3].negated) in->flags |= kPredDest;
  } else if (c.nops() != 3) {
    return dec.fail("setp operands");
  }
  if (is_float(t)) {
    static const char *names[] = {"eq", "ne", "lt", "le", "gt", "ge", "equ", "neu", "ltu", "leu", "gtu", "geu", "num", "nan"};
    int cmp = -1;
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
  if (o.has("eq")) base = Op::SETEQ16;
  else if (o.has("ne")) base = Op::SETNE16;
  else if (o.has("lt") || o.has("lo")) base = s && o.has("lt") ? Op::SETLT_S16 : Op::SETLT_U16;
  else if (o.has("le") || o.has("ls")) base = s && o.has("le") ? Op::SETLE_S16 : Op::SETLE_U16;
  else if (o.has("gt") || o.has("hi")) base = s && o.has("gt") ? Op::SETGT_S16 : Op::SETGT_U16;
  else if (o.has("ge") || o.has("hs")) base = s && o.has("ge") ? Op::SETGE_S16 : Op::SETGE_U16;
  else return dec.fail("comparison");
  in->op = plus(base, width_index(w));
}

void float_op(Ctx &c) {
  const Opcode &o = c.o;
  Inst *in = c.in;
  const std::string &b = o.base;
  const std::string &t = o.types.back();
  unsigned w = (unsigned)type_size(t);
  in->op = Op::FLOAT;
  in->cls = Cls::Other;
  in->size = in->size2 = (std::uint8_t)w;
  if (w != 4 && w != 8) return c.dec.fail("half precision");
  int r = rounding(o);
  in->rnd = (std::uint8_t)(r < 0 ? 0 : r);
  if (o.has("ftz")) in->flags |= kFtz;
  if (o.has("sat")) in->flags |= kSat;
  bool approx = o.has("approx");
  FOp f;
  unsigned nsrc = 2;
  if (b == "add") f = FOp::Add;
  else if (b == "sub") f = FOp::Sub;
  else if (b == "mul") f = FOp::Mul;
  else if (b == "fma" || b == "mad") f = FOp::Fma, nsrc = 3;
  else if (b == "div") f = approx ? FOp::DivApprox : o.has("full") ? FOp::DivFull : FOp::Div;
  else if (b == "rcp") f = approx ? FOp::RcpApprox : FOp::Rcp, nsrc = 1;
  else if (b == "sqrt") f = approx ? FOp::SqrtApprox : FOp::Sqrt, nsrc = 1;
  else if (b == "rsqrt") f = FOp::RsqrtApprox, nsrc = 1;
  else if (b == "ex2") f = FOp::Ex2, nsrc = 1;
  else if (b == "lg2") f = FOp::Lg2, nsrc = 1;
  else if (b == "sin") f = FOp::Sin, nsrc = 1;
  else if (b == "cos") f = FOp::Cos, nsrc = 1;
  else if (b == "min") f = FOp::Min;
  else if (b == "max") f = FOp::Max;
  else if (b == "neg") f = FOp::Neg, nsrc = 1;
  else if (b == "abs") f = FOp::Abs, nsrc = 1;
  else return c.dec.fail("unknown float operation");
  if ((f == FOp::Ex2 || f == FOp::Lg2 || f == FOp::Sin || f == FOp::Cos || f == FOp::DivApprox ||
       f == FOp::DivFull || f == FOp::SqrtApprox || f == FOp::RsqrtApprox || f == FOp::RcpApprox) && w != 4)
    return c.dec.fail("this double-precision form");
  if ((f == FOp::Rcp || f == FOp::Sqrt || f == FOp::Div) && r < 0 && w == 4 && !approx)
    return c.dec.fail("missing rounding modifier");
  in->mode = (std::uint8_t)f;
  if (!c.need(1 + nsrc)) return;
  in->d = c.dst(0);
  in->a = c.src(1, w);
  if (nsrc >= 2) in->b = c.src(2, w);
  if (nsrc >= 3) in->c = c.src(3, w);
}

void convert(Ctx &c) {
  const Opcode &o = c.o;
  Inst *in = c.in;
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
    in->size2 = std::max(in->size2, c.reg_size(0));  // the register gets the (sign-)extended value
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
    if (r < 4) return c.dec.fail("float-to-integer rounding");
  } else {
    in->mode = (std::uint8_t)FOp::CvtIF;
    if (is_signed(st)) in->flags |= kSigned;
  }
  if ((in->size == 2 && is_float(st)) || (in->size2 == 2 && is_float(dt))) return c.dec.fail("half precision");
}

void memory(Ctx &c) {
  const Opcode &o = c.o;
  Inst *in = c.in;
  const std::string &b = o.base;
  in->cls = Cls::Memory;
  static const std::pair<const char *, Space> spaces[] = {{"global", Space::Global}, {"const", Space::Const},
                                                          {"shared", Space::Shared}, {"local", Space::Local},
                                                          {"param", Space::Param}};
  in->space = Space::Generic;
  for (const auto &sp : spaces)
    if (o.has(sp.first)) in->space = sp.second;
  if (o.has("nc")) in->flags |= kNc;
  if (o.has("v2")) in->vec = 2;
  if (o.has("v4")) in->vec = 4;
  if (o.types.empty()) return c.dec.fail("memory type");
  const std::string &t = o.types.back();
  in->size = (std::uint8_t)type_size(t);
  if (is_signed(t)) in->flags |= kSigned;
  if (t == ".pred") return c.dec.fail("predicate memory access");
  // A function's parameters and a call's .param variables live in the thread's local frame.
  auto address = [&](const Operand &op) {
    Space sym_space = Space::Generic;
    c.dec.address(op, in, &sym_space);
    if (in->space == Space::Param && sym_space == Space::Local) in->space = Space::Local;
  };
  if (b == "ld" || b == "ldu") {
    in->op = Op::LD;
    if (!c.need(2)) return;
    const Operand &d = c.st.operands[0];
    if (in->vec > 1) {
      if (d.kind != Operand::Vector || d.items.size() != in->vec) return c.dec.fail("vector destination");
      for (unsigned i = 0; i < in->vec; i++) {
        Reg r;
        if (d.items[i] == "_") in->v[i] = c.dec.prog->slots++;
        else if (c.dec.lookup(d.items[i], &r)) in->v[i] = r.slot;
        else return c.dec.fail("vector element " + d.items[i]);
      }
      in->size2 = in->size < 4 ? 4 : in->size;
    } else {
      in->v[0] = in->d = c.dst(0);
      in->size2 = std::max(in->size, c.reg_size(0));
    }
    address(c.st.operands[1]);
  } else if (b == "st") {
    in->op = Op::ST;
    if (!c.need(2)) return;
    address(c.st.operands[0]);
    const Operand &v = c.st.operands[1];
    if (in->vec > 1) {
      if (v.kind != Operand::Vector || v.items.size() != in->vec) return c.dec.fail("vector source");
      for (unsigned i = 0; i < in->vec; i++) {
        Operand e;
        e.name = v.items[i];
        in->v[i] = c.dec.operand_slot(e, in->size);
      }
    } else {
      in->v[0] = c.src(1, in->size);
    }
  } else {  // atom, red
    static const char *ops[] = {"add", "inc", "dec", "and", "or", "xor", "min", "max", "exch", "cas"};
    int k = -1;
    for (int i = 0; i < 10; i++)
      if (o.has(ops[i])) k = i;
    if (k < 0 || (is_float(t) && k != 0) || in->size < 4) return c.dec.fail("atomic operation");
    if (is_float(t)) in->flags |= kFloat;
    in->mode = (std::uint8_t)k;
    bool atom = b == "atom";
    in->op = atom ? Op::ATOM : Op::RED;
    std::size_t first = atom ? 1 : 0;
    if (!c.need(first + (k == 9 ? 3 : 2))) return;
    if (atom) in->d = c.dst(0);
    address(c.st.operands[first]);
    in->b = c.src(first + 1, in->size);
    if (k == 9) in->c = c.src(first + 2, in->size);
  }
}

}  // namespace

void decode_instruction(Decoder &dec, const Statement &st, Inst *in) {
  Opcode o = split(st.text);
  Ctx c{dec, st, in, o};
  const std::string &b = o.base;
  const std::string t = o.types.empty() ? "" : o.types.back();
  if (b == "ld" || b == "ldu" || b == "st" || b == "atom" || b == "red") return memory(c);
  if (b == "cvt") return convert(c);
  if (b == "setp") return compare(c);
  if (b == "bra") {
    in->op = Op::BRA;
    in->cls = Cls::Branch;
    if (!c.need(1) || st.operands[0].kind != Operand::Name) return dec.fail("branch target");
    dec.fixups.push_back({(std::uint32_t)dec.prog->code.size(), dec.instance, st.operands[0].name});
    return;
  }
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
    if (!(o.has("sync") || o.has("cta") || o.mods.empty()) || o.has("red") || o.has("arrive") || o.has("warp"))
      return dec.fail("this barrier form");
    if (c.nops() != 1 || st.operands[0].kind != Operand::Number) return dec.fail("a barrier other than one id");
    std::uint64_t id = 0;
    parse_number(st.operands[0].number, 4, &id);
    in->imm = (std::int64_t)id;
    return;
  }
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
      const Operand &vec = a.kind == Operand::Vector ? a : d;
      unsigned n = (unsigned)vec.items.size();
      if (n < 2 || n > 4 || w % n) return dec.fail("vector move");
      in->size = (std::uint8_t)(w / n);
      in->vec = (std::uint8_t)n;
      for (unsigned i = 0; i < n; i++) {
        Operand e;
        e.name = vec.items[i];
        if (e.name == "_") in->v[i] = dec.prog->slots++;
        else in->v[i] = dec.operand_slot(e, in->size);
      }
      in->op = a.kind == Operand::Vector ? Op::PACK : Op::UNPACK;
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
    in->space = o.has("shared") ? Space::Shared : o.has("local") ? Space::Local : o.has("const") ? Space::Const
               : o.has("param") ? Space::Param : Space::Global;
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
  if (b == "popc" || b == "clz" || b == "brev" || b == "bfind" || b == "bfe" || b == "bfi" || b == "prmt" ||
      b == "shf")
    return bits(c);
  if (is_float(t)) return float_op(c);
  return int_arith(c);
}

}  // namespace emu
