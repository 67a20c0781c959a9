// Loads, stores and atomics to their opcodes: state space, width, vector,
// address base slot and offset.
#include "ptx_decode_ctx.h"
#include "ptx_memory.h"

namespace emu::decoding {

// Decodes ld, ldu, st, atom and red. The modifiers first settle state space, vector length,
// element width and flags; the opcode then decides which operand is the address and which are
// data. Data slots of loads and stores go to v, while atomics use b and, for cas, c. The address
// lambda may change the space, so it has to run after the space has been read from the modifiers.
void memory(Ctx& c) {
  const Opcode& o = c.o;
  Inst* in = c.in;
  const std::string& b = o.base;
  in->cls = Cls::Memory;
  static const std::pair<const char*, Space> spaces[] = {{"global", Space::Global},
                                                         {"const", Space::Const},
                                                         {"shared", Space::Shared},
                                                         {"local", Space::Local},
                                                         {"param", Space::Param}};
  // With no space modifier the access stays generic.
  in->space = Space::Generic;
  for (const auto& sp : spaces)
    if (o.has(sp.first)) in->space = sp.second;
  if (o.has("nc")) in->flags |= kNc;
  if (o.has("v2")) in->vec = 2;
  if (o.has("v4")) in->vec = 4;
  if (o.types.empty()) return c.dec.fail("memory type");
  const std::string& t = o.types.back();
  in->size = (std::uint8_t)type_size(t);
  if (is_signed(t)) in->flags |= kSigned;
  if (t == ".pred") return c.dec.fail("predicate memory access");
  // A function's parameters and a call's .param variables live in the thread's local frame.
  auto address = [&](const Operand& op) {
    Space sym_space = Space::Generic;
    c.dec.address(op, in, &sym_space);
    // Only a symbol known to be local redirects a .param access; any other .param address keeps
    // the Param space.
    if (in->space == Space::Param && sym_space == Space::Local) in->space = Space::Local;
  };
  if (b == "ld" || b == "ldu") {
    in->op = Op::LD;
    if (!c.need(2)) return;
    const Operand& d = c.st.operands[0];
    if (in->vec > 1) {
      if (d.kind != Operand::Vector || d.items.size() != in->vec) return c.dec.fail("vector destination");
      for (unsigned i = 0; i < in->vec; i++) {
        Reg r;
        // An ignored element still gets its own new slot, so v has an entry for each lane of the
        // vector.
        if (d.items[i] == "_")
          in->v[i] = c.dec.prog->slots++;
        else if (c.dec.lookup(d.items[i], &r))
          in->v[i] = r.slot;
        else
          return c.dec.fail("vector element " + d.items[i]);
      }
      // Vector elements narrower than 4 bytes are widened to 4 in their registers.
      in->size2 = in->size < 4 ? 4 : in->size;
    } else {
      in->v[0] = in->d = c.dst(0);
      // A narrow load fills the whole register: ld.u8 into a 4-byte register has size 1 and size2
      // 4.
      in->size2 = std::max(in->size, c.reg_size(0));
    }
    address(c.st.operands[1]);
  } else if (b == "st") {
    in->op = Op::ST;
    if (!c.need(2)) return;
    address(c.st.operands[0]);
    const Operand& v = c.st.operands[1];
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
    // The position in this table becomes in->mode, so reordering it changes the encoding. Index 0
    // is add, the one operation accepted for floats, and index 9 is cas, the one with a second
    // data operand.
    static const char* ops[] = {"add", "inc", "dec", "and", "or", "xor", "min", "max", "exch", "cas"};
    int k = -1;
    for (int i = 0; i < 10; i++)
      if (o.has(ops[i])) k = i;
    if (k < 0 || (is_float(t) && k != 0) || in->size < 4) return c.dec.fail("atomic operation");
    if (is_float(t)) in->flags |= kFloat;
    in->mode = (std::uint8_t)k;
    bool atom = b == "atom";
    in->op = atom ? Op::ATOM : Op::RED;
    // atom has a destination ahead of its address and red has none, which shifts the other
    // operands by one: atom.cas needs 1 + 3 = 4 operands, red.add 0 + 2 = 2.
    std::size_t first = atom ? 1 : 0;
    if (!c.need(first + (k == 9 ? 3 : 2))) return;
    if (atom) in->d = c.dst(0);
    address(c.st.operands[first]);
    in->b = c.src(first + 1, in->size);
    if (k == 9) in->c = c.src(first + 2, in->size);
  }
}

}  // namespace emu::decoding
