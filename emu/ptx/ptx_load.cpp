// Loading a PTX text: the parse, the storage of module variables with their
// initialisers, and the questions the runtime asks about kernels and variables.
#include <cstring>

#include "ptx_decode.h"
#include "ptx_program.h"

namespace emu {

namespace {

// Turns a PTX text into a Module and answers lookups on it. load_ptx parses, gives each non-extern
// .global or .const variable zero-filled storage with its initialisers through init_storage, then
// builds the name indexes and the list of storage ranges that later lookups rely on. Any failure
// discards the whole module.
bool init_storage(ModuleVar& v, std::string* error) {
  const Variable& d = v.decl;
  v.storage.assign(d.elem_size * d.count, 0);
  if (d.init.size() > d.count) {
    *error = "line " + std::to_string(d.line) + ": more initialisers than elements of " + d.name;
    return false;
  }
  for (std::size_t i = 0; i < d.init.size(); i++) {
    std::uint64_t value = 0;
    if (!parse_number(d.init[i], (unsigned)d.elem_size, &value)) {
      *error = "line " + std::to_string(d.line) + ": initialiser '" + d.init[i] + "' of " + d.name + " is not a number";
      return false;
    }
    // Copies the low-order bytes of value, relying on a little-endian host and elements of at most
    // 8 bytes. Element 3 of a 2-byte type lands at offset 6.
    std::memcpy(v.storage.data() + i * d.elem_size, &value, d.elem_size);
  }
  return true;
}

}  // namespace

std::shared_ptr<Module> load_ptx(std::string_view text, std::string* error) {
  auto m = std::make_shared<Module>();
  std::string why;
  if (!parse_ptx(text, &m->parsed, &why)) {
    if (error) *error = why;
    return nullptr;
  }
  for (const Variable& v : m->parsed.vars) {
    ModuleVar mv;
    mv.decl = v;
    if ((v.space == ".global" || v.space == ".const") && !v.is_extern) {
      if (!init_storage(mv, &why)) {
        if (error) *error = why;
        return nullptr;
      }
    }
    // Variables without storage are indexed too, and a repeated name points to the later one.
    m->var_index[v.name] = m->vars.size();
    m->vars.push_back(std::move(mv));
  }
  // Addresses are taken only once vars has stopped growing, since push_back can relocate its
  // elements.
  for (const ModuleVar& v : m->vars)
    if (!v.storage.empty()) m->storage.push_back({v.address(), v.storage.size(), v.decl.space == ".const"});
  for (std::size_t i = 0; i < m->parsed.functions.size(); i++) {
    const Function& f = m->parsed.functions[i];
    auto have = m->function_index.find(f.name);
    // A body replaces an earlier prototype, but a prototype never replaces an entry.
    if (have == m->function_index.end() || f.has_body) m->function_index[f.name] = i;
  }
  return m;
}

std::optional<KernelInfo> kernel_info(const Module& module, std::string_view kernel) {
  auto prog = program_of(const_cast<Module&>(module), kernel);
  if (!prog) return std::nullopt;
  KernelInfo info;
  info.param_sizes = prog->param_sizes;
  info.param_aligns = prog->param_aligns;
  info.static_shared = prog->static_shared;
  info.max_threads = prog->max_threads;
  return info;
}

void* variable_address(Module& module, std::string_view name, std::size_t* size) {
  auto it = module.var_index.find(name);
  if (it == module.var_index.end()) return nullptr;
  ModuleVar& v = module.vars[it->second];
  // Extern variables and other state spaces have no storage and count as not found; *size is then
  // left alone.
  if (v.storage.empty()) return nullptr;
  if (size) *size = v.storage.size();
  return v.storage.data();
}

}  // namespace emu
