// Turns a parsed function into a Program: registers and operands to slots,
// labels to instruction indices, the shared, local and parameter layouts, and
// each instruction to one opcode (ptx_decode_ops.cpp) of its type and width.
#include "ptx_decode.h"

#include <cstdlib>
#include <cstring>

namespace emu {

namespace {

std::size_t align_up(std::size_t v, std::size_t a) { return a ? (v + a - 1) / a * a : v; }

}  // namespace

std::uint32_t Decoder::const_slot(std::uint64_t value) {
  auto it = consts.find(value);
  if (it != consts.end()) return it->second;
  std::uint32_t s = prog->slots++;
  consts.emplace(value, s);
  prog->consts.emplace_back(s, value);
  return s;
}

bool Decoder::lookup(const std::string &name, Reg *out) const {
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
    if (idx >= r->second.count) continue;
    *out = {r->second.base + (std::uint32_t)idx, r->second.pred, r->second.size};
    return true;
  }
  return false;
}

bool Decoder::symbol_address(const std::string &name, std::uint64_t *addr, Space *space) const {
  auto s = symbols.find(name);
  if (s == symbols.end()) return false;
  *addr = s->second.first;
  *space = s->second.second;
  return true;
}

static const std::pair<const char *, Special> kSpecials[] = {
    {"%tid.x", Special::TidX},       {"%tid.y", Special::TidY},       {"%tid.z", Special::TidZ},
    {"%ntid.x", Special::NtidX},     {"%ntid.y", Special::NtidY},     {"%ntid.z", Special::NtidZ},
    {"%ctaid.x", Special::CtaidX},   {"%ctaid.y", Special::CtaidY},   {"%ctaid.z", Special::CtaidZ},
    {"%nctaid.x", Special::NctaidX}, {"%nctaid.y", Special::NctaidY}, {"%nctaid.z", Special::NctaidZ},
    {"%laneid", Special::LaneId},    {"%warpid", Special::WarpId},    {"%nwarpid", Special::NwarpId},
    {"%clock", Special::Clock},      {"%clock64", Special::Clock}};

bool parse_number(const std::string &text, unsigned width, std::uint64_t *value) {
  const char *s = text.c_str();
  bool neg = *s == '-';
  if (neg) s++;
  std::uint64_t v = 0;
  char *end = nullptr;
  if ((s[0] == '0') && (s[1] == 'f' || s[1] == 'F') && std::strlen(s) == 10) {
    v = std::strtoull(s + 2, &end, 16);
  } else if ((s[0] == '0') && (s[1] == 'd' || s[1] == 'D') && std::strlen(s) == 18) {
    v = std::strtoull(s + 2, &end, 16);
  } else if (s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    v = std::strtoull(s + 2, &end, 16);
  } else {
    v = std::strtoull(s, &end, (s[0] == '0' && s[1] != 0) ? 8 : 10);
    if (end && *end == 'U') end++;
  }
  if (!end || *end != 0) return false;
  if (neg) v = ~v + 1;
  if (width < 8) v &= (1ull << (8 * width)) - 1;
  *value = v;
  return true;
}

std::uint32_t Decoder::operand_slot(const Operand &o, unsigned width) {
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
  for (const auto &sp : kSpecials) {
    if (o.name == sp.first) {
      for (const auto &have : prog->specials)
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

std::uint32_t Decoder::pred_slot(const std::string &name) {
  Reg r;
  if (!lookup(name, &r) || !r.pred) {
    fail("not a predicate: " + name);
    return 0;
  }
  return r.slot;
}

bool Decoder::is_pred(const Operand &o) const {
  Reg r;
  return o.kind == Operand::Name && lookup(o.name, &r) && r.pred;
}

void Decoder::address(const Operand &o, Inst *in, Space *space) {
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

void Decoder::fail(const std::string &why) {
  if (failed.empty()) failed = why;
}

std::shared_ptr<const Program> decode_kernel(const Module &module, const Function &f) {
  auto prog = std::make_shared<Program>();
  prog->name = f.name;
  prog->max_threads = f.maxntid;
  Decoder dec;
  dec.prog = prog.get();
  dec.scopes.emplace_back();

  // Parameters: offsets in the parameter buffer of a launch.
  for (const Param &p : f.params) {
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
  std::vector<const Variable *> dynamic;
  auto place_shared = [&](const Variable &v) {
    if (v.is_extern || v.count == 0) {
      dynamic.push_back(&v);
      return;
    }
    shared_end = align_up(shared_end, v.align);
    dec.symbols[v.name] = {shared_end, Space::Shared};
    shared_end += v.elem_size * v.count;
  };
  for (std::size_t i = 0; i < module.vars.size(); i++) {
    const ModuleVar &mv = module.vars[i];
    if (mv.decl.space == ".shared") {
      place_shared(mv.decl);
    } else if (mv.decl.space == ".global" || mv.decl.space == ".const") {
      dec.symbols[mv.decl.name] = {mv.address(), mv.decl.space == ".const" ? Space::Const : Space::Global};
    }
  }
  std::size_t local_end = 0;
  for (const Variable &v : f.locals) {
    if (v.space == ".shared") {
      place_shared(v);
    } else if (v.space == ".local") {
      local_end = align_up(local_end, v.align);
      dec.symbols[v.name] = {local_end, Space::Local};
      local_end += v.elem_size * v.count;
    } else {
      dec.fail("a " + v.space + " variable inside a function");
    }
  }
  prog->static_shared = shared_end;
  std::size_t dyn_base = align_up(shared_end, 16);
  for (const Variable *v : dynamic) dec.symbols[v->name] = {dyn_base, Space::Shared};
  prog->local_size = local_end;
  for (const auto &g : module.function_index) {
    if (!dec.symbols.count(g.first)) dec.symbols[g.first] = {0, Space::Global};
  }

  // Labels to instruction indices.
  std::uint32_t n = 0;
  for (const Statement &st : f.body) {
    if (st.kind == Statement::Label) dec.labels[st.text] = n;
    if (st.kind == Statement::Instruction) n++;
  }
  prog->code.reserve(n + 1);
  std::map<std::string, std::uint32_t> text_index;
  for (const Statement &st : f.body) {
    switch (st.kind) {
      case Statement::ScopeOpen:
        dec.scopes.emplace_back();
        break;
      case Statement::ScopeClose:
        if (dec.scopes.size() > 1) dec.scopes.pop_back();
        break;
      case Statement::RegDecl: {
        bool pred = st.reg_type == ".pred";
        std::uint8_t size = (std::uint8_t)type_size(st.reg_type);
        auto &scope = dec.scopes.back();
        if (st.reg_count > 0) {
          std::uint32_t base = pred ? prog->preds : prog->slots;
          (pred ? prog->preds : prog->slots) += st.reg_count;
          scope.ranges[st.reg_names[0]] = {base, st.reg_count, pred, size};
        } else {
          for (const std::string &name : st.reg_names) {
            std::uint32_t s = pred ? prog->preds++ : prog->slots++;
            scope.names[name] = {s, pred, size};
          }
        }
        break;
      }
      case Statement::Instruction: {
        Inst in;
        in.line = st.line;
        auto ti = text_index.emplace(st.text, (std::uint32_t)prog->texts.size());
        if (ti.second) prog->texts.push_back(st.text);
        in.text = ti.first->second;
        if (!st.guard.empty()) {
          in.guard = dec.pred_slot(st.guard);
          in.guard_negated = st.guard_negated;
        }
        dec.failed.clear();
        decode_instruction(dec, st, &in);
        if (!dec.failed.empty()) {
          if (prog->unsupported.empty())
            prog->unsupported = "'" + st.text + "' at PTX line " + std::to_string(st.line) + " (" + dec.failed + ")";
          in.op = Op::UNSUPPORTED;
        }
        prog->code.push_back(in);
        break;
      }
      default:
        break;
    }
  }
  Inst end;  // falling off the end of the body returns
  end.op = Op::EXIT;
  end.cls = Cls::Branch;
  end.line = f.body.empty() ? f.line : f.body.back().line;
  prog->code.push_back(end);
  if (prog->preds > 0xffff) prog->unsupported = "too many predicate registers";
  return prog;
}

bool Module::own_global(std::uint64_t addr, std::size_t size, bool *is_const) const {
  for (const Range &r : storage) {
    if (addr >= r.addr && addr - r.addr <= r.size && size <= r.size - (addr - r.addr)) {
      if (is_const) *is_const = r.is_const;
      return true;
    }
  }
  return false;
}

std::shared_ptr<const Program> program_of(Module &module, std::string_view kernel) {
  std::lock_guard<std::mutex> lock(module.decode_mutex);
  auto p = module.programs.find(kernel);
  if (p != module.programs.end()) return p->second;
  auto f = module.function_index.find(kernel);
  if (f == module.function_index.end()) return nullptr;
  const Function &fn = module.parsed.functions[f->second];
  if (!fn.is_entry || !fn.has_body) return nullptr;
  auto prog = decode_kernel(module, fn);
  module.programs.emplace(std::string(kernel), prog);
  return prog;
}

}  // namespace emu
