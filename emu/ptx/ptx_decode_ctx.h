// What the opcode decoders share: the opcode split into base, modifiers and
// types, and the instruction being decoded with its operands.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "ptx_decode.h"

namespace emu::decoding {

// Splits an opcode's text at its dots and gives the decoders one context to work through. The
// split sorts suffixes into modifiers and types, and the small helpers read a rounding mode, a
// signedness or a width index out of them. Ctx then turns operands into slots through the Decoder,
// which also records failures. Operands are fetched by plain index, so their count must be checked
// before dst or src is called.
struct Opcode {
  std::string base;
  std::vector<std::string> mods;   // modifiers in order, without types
  std::vector<std::string> types;  // type suffixes in order
  bool has(std::string_view m) const { return std::find(mods.begin(), mods.end(), m) != mods.end(); }
};

// Types keep their leading dot and modifiers lose it: "add.cc.u32" gives base "add", mods {"cc"}
// and types {".u32"}, which is why is_float and is_signed look at character 1.
inline Opcode split(const std::string& text) {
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

// A one-byte width would also land on index 2, so callers refuse it first.
inline unsigned width_index(unsigned bytes) { return bytes == 2 ? 0 : bytes == 4 ? 1 : 2; }
inline Op plus(Op base, unsigned k) { return (Op)((unsigned)base + k); }

inline bool is_float(const std::string& t) { return t.size() > 1 && t[1] == 'f'; }
inline bool is_signed(const std::string& t) { return t.size() > 1 && t[1] == 's'; }

// Returns the position in the table: 0 to 3 for the float modes, 4 to 7 for the round-to-integer
// ones, -1 when no rounding modifier is present.
inline int rounding(const Opcode& o) {
  static const char* names[] = {"rn", "rz", "rm", "rp", "rni", "rzi", "rmi", "rpi"};
  for (int r = 0; r < 8; r++)
    if (o.has(names[r])) return r;
  return -1;
}

struct Ctx {
  Decoder& dec;
  const Statement& st;
  Inst* in;
  const Opcode& o;
  std::size_t nops() const { return st.operands.size(); }
  bool need(std::size_t n) {
    if (st.operands.size() != n) dec.fail("expected " + std::to_string(n) + " operands");
    return st.operands.size() == n;
  }
  std::uint32_t dst(std::size_t i) {
    const Operand& op = st.operands[i];
    Reg r;
    if (op.kind != Operand::Name || !dec.lookup(op.name, &r)) {
      // A discarded result still needs somewhere to go, so "_" gets a new slot that no register
      // name maps to.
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

void int_arith(Ctx& c);
void bits(Ctx& c);
void compare(Ctx& c);
void float_op(Ctx& c);
void convert(Ctx& c);
void memory(Ctx& c);

}  // namespace emu::decoding
