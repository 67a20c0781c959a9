// Turns a parsed function into a Program: registers and operands to slots,
// labels to instruction indices, the shared, local and parameter layouts, and
// each instruction to one opcode (ptx_decode_ops.cpp) of its type and width.
#include "ptx_decode.h"

#include <cstdlib>
#include <cstring>

namespace emu {

namespace {

// Rounds v up to a multiple of a by division, so a need not be a power of two: 13 with 8 gives 20
// / 8 * 8 = 16, and 16 stays 16. An alignment of 0 leaves v as it is instead of dividing by zero.
std::size_t align_up(std::size_t v, std::size_t a) { return a ? (v + a - 1) / a * a : v; }

}  // namespace

// Equal values share one slot, and prog->consts records which value that slot must hold. Callers
// mask to the operand width first, so a 32-bit -1 and a 64-bit 0xffffffff end up in the same slot.
std::uint32_t Decoder::const_slot(std::uint64_t value) {
  auto it = consts.find(value);
  if (it != consts.end()) return it->second;
  std::uint32_t s = prog->slots++;
  consts.emplace(value, s);
  prog->consts.emplace_back(s, value);
  return s;
}

// Searches from the innermost scope outwards, so an inner declaration hides an outer one. Within a
// scope an exact name wins over a range; "%r12" is split into the prefix "%r" and index 12, which
// must be below the declared count. *out is written only on success.
bool Decoder::lookup(const std::string& name, Reg* out) const {
  for (auto it = scopes.rbegin(); it != scopes.rend(); ++it) {
    auto f = it->names.find(name);
    if (f != it->names.end()) {
      *out = f->second;
      return true;
    }
    std::size_t digits = name.size();
    while (digits > 0 && std::isdigit((unsigned char)name[digits - 1])) digits--;
    if (digits == name.size() || digits == 0) continue;
    auto r = it->ranges.find(name.substr(0, digits));
    if (r == it->ranges.end()) continue;
    unsigned long idx = std::strtoul(name.c_str() + digits, nullptr, 10);
    // An index past the end of an inner range is not an error yet: an outer scope may declare a
    // longer range with the same prefix.
    if (idx >= r->second.count) continue;
    *out = {r->second.base + (std::uint32_t)idx, r->second.pred, r->second.size};
    return true;
  }
  return false;
}

// The scoped names, such as the formals bound by emit_call, are tried before the kernel-wide
// symbols, so a callee's parameter hides a module variable of the same name.
bool Decoder::symbol_address(const std::string& name, std::uint64_t* addr, Space* space) const {
  for (auto it = sym_scopes.rbegin(); it != sym_scopes.rend(); ++it) {
    auto f = it->find(name);
    if (f != it->end()) {
      *addr = f->second.first;
      *space = f->second.second;
      return true;
    }
  }
  auto s = symbols.find(name);
  if (s == symbols.end()) return false;
  *addr = s->second.first;
  *space = s->second.second;
  return true;
}

static const std::pair<const char*, Special> kSpecials[] = {
    {"%tid.x", Special::TidX},       {"%tid.y", Special::TidY},       {"%tid.z", Special::TidZ},
    {"%ntid.x", Special::NtidX},     {"%ntid.y", Special::NtidY},     {"%ntid.z", Special::NtidZ},
    {"%ctaid.x", Special::CtaidX},   {"%ctaid.y", Special::CtaidY},   {"%ctaid.z", Special::CtaidZ},
    {"%nctaid.x", Special::NctaidX}, {"%nctaid.y", Special::NctaidY}, {"%nctaid.z", Special::NctaidZ},
    {"%laneid", Special::LaneId},    {"%warpid", Special::WarpId},    {"%nwarpid", Special::NwarpId},
    {"%clock", Special::Clock},      {"%clock64", Special::Clock}};

// width is in bytes, and the result is the bit pattern cut to that width: "-1" at width 4 becomes
// 2^64 - 1 and then 0xffffffff. Text left over after the digits makes it return false with *value
// untouched.
bool parse_number(const std::string& text, unsigned width, std::uint64_t* value) {
  const char* s = text.c_str();
  bool neg = *s == '-';
  if (neg) s++;
  std::uint64_t v = 0;
  char* end = nullptr;
  // The length tells a float literal from other text: "0f" with 8 hexadecimal digits is 10
  // characters, "0d" with 16 is 18. So 0f3F800000 yields the bits 0x3F800000, not a converted
  // number.
  const bool f32 = s[0] == '0' && (s[1] == 'f' || s[1] == 'F') && std::strlen(s) == 10;
  const bool f64 = s[0] == '0' && (s[1] == 'd' || s[1] == 'D') && std::strlen(s) == 18;
  if (f32 || f64 || (s[0] == '0' && (s[1] == 'x' || s[1] == 'X'))) {  // the bits in hexadecimal
    v = std::strtoull(s + 2, &end, 16);
  } else {
    // A leading zero with something behind it means octal, so "010" is 8, while a lone "0" is read
    // as decimal.
    v = std::strtoull(s, &end, (s[0] == '0' && s[1] != 0) ? 8 : 10);
    if (end && *end == 'U') end++;
  }
  if (!end || *end != 0) return false;
  if (neg) v = ~v + 1;
  // Width 8 must skip the mask, because a shift by 64 bits is undefined.
  if (width < 8) v &= (1ull << (8 * width)) - 1;
  *value = v;
  return true;
}

// Numbers and symbol addresses become constant slots at decode time; registers and special
// registers keep a slot of their own. After a failure it still returns a slot, so decoding can run
// on; emit_body then sees dec.failed and marks the instruction UNSUPPORTED.
std::uint32_t Decoder::operand_slot(const Operand& o, unsigned width) {
  if (o.kind == Operand::Number) {
    std::uint64_t v = 0;
    if (!parse_number(o.number, width, &v)) {
      fail("bad number " + o.number);
      return const_slot(0);
    }
    return const_slot(v);
  }
  if (o.kind != Operand::Name) {
    fail("unexpected operand form");
    return const_slot(0);
  }
  Reg r;
  if (lookup(o.name, &r)) {
    if (r.pred) fail("predicate " + o.name + " used as a value");
    return r.slot;
  }
  for (const auto& sp : kSpecials) {
    if (o.name == sp.first) {
      // A special register gets its slot at first use, and later uses in the program find it here.
      // The match is on the enum value, so %clock and %clock64 share one slot.
      for (const auto& have : prog->specials)
        if (have.second == sp.second) return have.first;
      std::uint32_t s = prog->slots++;
      prog->specials.emplace_back(s, sp.second);
      return s;
    }
  }
  std::uint64_t addr = 0;
  Space space;
  if (symbol_address(o.name, &addr, &space)) {
    addr += (std::uint64_t)o.offset;
    if (width < 8) addr &= (1ull << (8 * width)) - 1;
    return const_slot(addr);
  }
  fail("unknown name " + o.name);
  return const_slot(0);
}

// The 0 returned on failure is only a filler, since the recorded failure turns the instruction
// into UNSUPPORTED.
std::uint32_t Decoder::pred_slot(const std::string& name) {
  Reg r;
  if (!lookup(name, &r) || !r.pred) {
    fail("not a predicate: " + name);
    return 0;
  }
  return r.slot;
}

bool Decoder::is_pred(const Operand& o) const {
  Reg r;
  return o.kind == Operand::Name && lookup(o.name, &r) && r.pred;
}

// Splits an address into a base slot in in->a and a byte offset in in->imm. For a symbol the base
// is a constant slot and *space is set to the symbol's space; for a register or a bare number
// *space keeps what the caller put there.
void Decoder::address(const Operand& o, Inst* in, Space* space) {
  if (o.kind != Operand::Address) {
    fail("expected an address");
    return;
  }
  in->imm = o.offset;
  std::uint64_t addr = 0;
  Space sym_space;
  Reg r;
  if (o.name.empty()) {
    in->a = const_slot(0);
  } else if (lookup(o.name, &r)) {
    in->a = r.slot;
  } else if (symbol_address(o.name, &addr, &sym_space)) {
    in->a = const_slot(addr);
    if (space) *space = sym_space;
  } else {
    fail("unknown address " + o.name);
    in->a = const_slot(0);
  }
}

// Keeps the first reason only, as later failures in the same instruction are often its
// consequences.
void Decoder::fail(const std::string& why) {
  if (failed.empty()) failed = why;
}

namespace {

// Puts an UNSUPPORTED instruction where the statement stood and lets decoding continue.
// prog.unsupported keeps the first reason, and equal statement texts share one entry in
// prog.texts.
void unsupported(Decoder& dec, const Statement& st, const std::string& why) {
  Program& prog = *dec.prog;
  if (prog.unsupported.empty())
    prog.unsupported = "'" + st.text + "' at PTX line " + std::to_string(st.line) + " (" + why + ")";
  Inst in;
  in.op = Op::UNSUPPORTED;
  in.line = st.line;
  auto ti = dec.text_index.emplace(st.text, (std::uint32_t)prog.texts.size());
  if (ti.second) prog.texts.push_back(st.text);
  in.text = ti.first->second;
  prog.code.push_back(in);
}

void emit_body(Decoder& dec, const Function& f);

// A call is inlined: the callee's body with registers of its own, its parameters and
// return variables the caller's .param variables (in the local frame), its ret a
// branch to the end.
void emit_call(Decoder& dec, const Statement& st) {
  // The checks up to the parameter binding all come before the decoder's scopes or instance
  // change, so an early return leaves nothing to undo.
  if (!st.guard.empty()) return unsupported(dec, st, "a call under a predicate");
  if (st.operands.size() != 3) return unsupported(dec, st, "call operands");
  const std::string& name = st.operands[1].name;
  auto fi = dec.module->function_index.find(name);
  if (fi == dec.module->function_index.end()) return unsupported(dec, st, "an indirect call or unknown function");
  const Function& callee = dec.module->parsed.functions[fi->second];
  if (!callee.has_body) return unsupported(dec, st, "a call of a function without a body");
  // Inlining a function into itself would never end, so a name already on the call stack is
  // refused.
  for (const std::string& active : dec.call_stack)
    if (active == name) return unsupported(dec, st, "a recursive call");
  const auto &rets = st.operands[0].items, &args = st.operands[2].items;
  if (rets.size() != callee.returns.size() || args.size() != callee.params.size())
    return unsupported(dec, st, "the call's operands do not match " + name);
  std::map<std::string, std::pair<std::uint64_t, Space>> names;
  // Binding copies nothing: the formal name is given the address of the caller's variable, so the
  // callee reads its arguments and writes its results directly in the caller's local frame.
  auto bind = [&](const std::string& formal, const std::string& actual) {
    std::uint64_t addr = 0;
    Space space;
    if (!dec.symbol_address(actual, &addr, &space) || space != Space::Local) return false;
    names[formal] = {addr, Space::Local};
    return true;
  };
  for (std::size_t i = 0; i < rets.size(); i++)
    if (!bind(callee.returns[i].name, rets[i])) return unsupported(dec, st, "a return value not in a .param variable");
  for (std::size_t i = 0; i < args.size(); i++)
    if (!bind(callee.params[i].name, args[i])) return unsupported(dec, st, "an argument not in a .param variable");
  const int caller = dec.instance;
  const std::size_t scopes = dec.scopes.size(), sym_scopes = dec.sym_scopes.size();
  // Labels are keyed by instance and name, so two inlined copies of one function keep their
  // branches apart. emit_body also takes an instance above 0 to mean that it is inside a called
  // function.
  dec.instance = dec.next_instance++;
  dec.call_stack.push_back(name);
  dec.scopes.emplace_back();
  dec.sym_scopes.push_back(std::move(names));
  emit_body(dec, callee);
  // This is the index just past the callee's body, where the caller's next instruction will go. If
  // the call is the last statement, the EXIT added by decode_kernel stands there.
  dec.label_pcs[{dec.instance, "$ret"}] = (std::uint32_t)dec.prog->code.size();
  dec.scopes.resize(scopes);
  dec.sym_scopes.resize(sym_scopes);
  dec.call_stack.pop_back();
  dec.instance = caller;
}

// Walks the statements once and appends to prog->code, whose current size serves as the program
// counter. Branches may point forward, so their targets are filled in by decode_kernel after the
// walk.
void emit_body(Decoder& dec, const Function& f) {
  Program* prog = dec.prog;
  for (const Statement& st : f.body) {
    switch (st.kind) {
      case Statement::ScopeOpen:
        dec.scopes.emplace_back();
        dec.sym_scopes.emplace_back();
        break;
      case Statement::ScopeClose:
        // The outermost scope is never popped, because declarations write to back() and need one
        // to exist.
        if (dec.scopes.size() > 1) dec.scopes.pop_back();
        if (dec.sym_scopes.size() > 1) dec.sym_scopes.pop_back();
        break;
      case Statement::Label: dec.label_pcs[{dec.instance, st.text}] = (std::uint32_t)prog->code.size(); break;
      case Statement::VarDecl: {
        const Variable& v = f.locals[(std::size_t)st.var];
        // The kernel's own .shared and .local variables are laid out beforehand.
        if (v.space == ".param" || (v.space == ".local" && dec.instance > 0)) {
          // The local frame only grows and space is not reused after a scope or call ends. With
          // local_end 12 and alignment 8 the variable starts at 16.
          dec.local_end = align_up(dec.local_end, v.align);
          dec.sym_scopes.back()[v.name] = {dec.local_end, Space::Local};
          dec.local_end += v.elem_size * v.count;
        } else if (dec.instance > 0) {
          unsupported(dec, st, "a " + v.space + " variable in a called function");
        }
        break;
      }
      case Statement::RegDecl: {
        bool pred = st.reg_type == ".pred";
        std::uint8_t size = (std::uint8_t)type_size(st.reg_type);
        auto& scope = dec.scopes.back();
        // A range takes consecutive slots: with 5 slots in use, a count of 10 for "%r" gives base
        // 5, so %r3 is slot 8 and the next free slot is 15. Predicates are numbered separately
        // from values.
        if (st.reg_count > 0) {
          std::uint32_t base = pred ? prog->preds : prog->slots;
          (pred ? prog->preds : prog->slots) += st.reg_count;
          scope.ranges[st.reg_names[0]] = {base, st.reg_count, pred, size};
        } else {
          for (const std::string& name : st.reg_names) {
            std::uint32_t s = pred ? prog->preds++ : prog->slots++;
            scope.names[name] = {s, pred, size};
          }
        }
        break;
      }
      case Statement::Instruction: {
        if (st.text.rfind("call", 0) == 0) {
          emit_call(dec, st);
          break;
        }
        Inst in;
        in.line = st.line;
        auto ti = dec.text_index.emplace(st.text, (std::uint32_t)prog->texts.size());
        if (ti.second) prog->texts.push_back(st.text);
        in.text = ti.first->second;
        // Cleared here so that a failure found below belongs to this instruction alone.
        dec.failed.clear();
        if (!st.guard.empty()) {
          in.guard = dec.pred_slot(st.guard);
          in.guard_negated = st.guard_negated;
        }
        decode_instruction(dec, st, &in);
        if (!dec.failed.empty()) {
          if (prog->unsupported.empty())
            prog->unsupported = "'" + st.text + "' at PTX line " + std::to_string(st.line) + " (" + dec.failed + ")";
          in.op = Op::UNSUPPORTED;
        }
        prog->code.push_back(in);
        break;
      }
    }
  }
}

}  // namespace

// The order matters: parameters and variables need their addresses before the body is decoded,
// since operands turn names into constants at once, and branches can be resolved only when every
// label has been seen.
std::shared_ptr<const Program> decode_kernel(const Module& module, const Function& f) {
  auto prog = std::make_shared<Program>();
  prog->name = f.name;
  prog->max_threads = f.maxntid;
  Decoder dec;
  dec.prog = prog.get();
  dec.scopes.emplace_back();

  // Parameters: offsets in the parameter buffer of a launch.
  for (const Param& p : f.params) {
    // A 4-byte parameter followed by an 8-byte one aligned to 8 gets offsets 0 and 8, and
    // param_bytes ends at 16.
    std::size_t a = p.align ? p.align : 1;
    prog->param_bytes = align_up(prog->param_bytes, a);
    prog->param_offsets.push_back(prog->param_bytes);
    prog->param_sizes.push_back(p.size);
    prog->param_aligns.push_back(a);
    dec.symbols[p.name] = {prog->param_bytes, Space::Param};
    prog->param_bytes += p.size;
  }
  // Module variables: .global and .const at their storage, .shared laid out per kernel.
  std::size_t shared_end = 0;
  std::vector<const Variable*> dynamic;
  auto place_shared = [&](const Variable& v) {
    // Shared arrays without a size of their own wait until the sized ones are placed, because they
    // must start behind them.
    if (v.is_extern || v.count == 0) {
      dynamic.push_back(&v);
      return;
    }
    shared_end = align_up(shared_end, v.align);
    dec.symbols[v.name] = {shared_end, Space::Shared};
    shared_end += v.elem_size * v.count;
  };
  for (std::size_t i = 0; i < module.vars.size(); i++) {
    const ModuleVar& mv = module.vars[i];
    if (mv.decl.space == ".shared") {
      place_shared(mv.decl);
    } else if (mv.decl.space == ".global" || mv.decl.space == ".const") {
      dec.symbols[mv.decl.name] = {mv.address(), mv.decl.space == ".const" ? Space::Const : Space::Global};
    }
  }
  std::size_t local_end = 0;
  for (const Variable& v : f.locals) {
    if (v.space == ".shared") {
      place_shared(v);
    } else if (v.space == ".local") {
      local_end = align_up(local_end, v.align);
      dec.symbols[v.name] = {local_end, Space::Local};
      local_end += v.elem_size * v.count;
    } else if (v.space != ".param") {  // a call's .param variables are placed where they are declared
      dec.fail("a " + v.space + " variable inside a function");
    }
  }
  prog->static_shared = shared_end;
  // All unsized shared arrays get this same start address; with 20 static bytes it is 32.
  // static_shared itself stays 20, without the padding.
  std::size_t dyn_base = align_up(shared_end, 16);
  for (const Variable* v : dynamic) dec.symbols[v->name] = {dyn_base, Space::Shared};
  for (const auto& g : module.function_index) {
    if (!dec.symbols.count(g.first)) dec.symbols[g.first] = {0, Space::Global};
  }

  dec.module = &module;
  // Variables of inlined calls are placed after the kernel's own locals, so the final frame size
  // is known only after emit_body.
  dec.local_end = local_end;
  dec.sym_scopes.emplace_back();
  emit_body(dec, f);
  prog->local_size = dec.local_end;
  // A branch's imm becomes the instruction index of its label, looked up in the instance that the
  // branch was decoded in.
  for (const Decoder::Fixup& fx : dec.fixups) {
    auto l = dec.label_pcs.find({fx.instance, fx.label});
    if (l != dec.label_pcs.end()) {
      prog->code[fx.pc].imm = l->second;
    } else {
      prog->code[fx.pc].op = Op::UNSUPPORTED;
      if (prog->unsupported.empty())
        prog->unsupported =
            "a branch to the unknown label " + fx.label + " at PTX line " + std::to_string(prog->code[fx.pc].line);
    }
  }
  Inst end;  // falling off the end of the body returns
  end.op = Op::EXIT;
  end.cls = Cls::Branch;
  end.line = f.body.empty() ? f.line : f.body.back().line;
  prog->code.push_back(end);
  // Checked at the end because inlined calls add predicates too.
  if (prog->preds > 0xffff) prog->unsupported = "too many predicate registers";
  return prog;
}

// Compares by subtraction, so a huge addr or size cannot wrap around. In a 16-byte range at 100, 8
// bytes at 108 fit and 9 do not. is_const may be null and is set only on a match.
bool Module::own_global(std::uint64_t addr, std::size_t size, bool* is_const) const {
  for (const Range& r : storage) {
    if (addr >= r.addr && addr - r.addr <= r.size && size <= r.size - (addr - r.addr)) {
      if (is_const) *is_const = r.is_const;
      return true;
    }
  }
  return false;
}

// Decodes a kernel on first request and returns the cached program afterwards. The lock is held
// during decoding, so concurrent callers do not decode the same kernel twice. An unknown name, a
// non-entry function or a missing body gives nullptr, while a program with unsupported
// instructions is still returned and cached.
std::shared_ptr<const Program> program_of(Module& module, std::string_view kernel) {
  std::lock_guard<std::mutex> lock(module.decode_mutex);
  auto p = module.programs.find(kernel);
  if (p != module.programs.end()) return p->second;
  auto f = module.function_index.find(kernel);
  if (f == module.function_index.end()) return nullptr;
  const Function& fn = module.parsed.functions[f->second];
  if (!fn.is_entry || !fn.has_body) return nullptr;
  auto prog = decode_kernel(module, fn);
  module.programs.emplace(std::string(kernel), prog);
  return prog;
}

}  // namespace emu
