// The fake executor's reading of PTX: line by line, only the directives the
// runtime's checks depend on.
#include "fake_executor.h"

#include <cstdio>
#include <map>
#include <mutex>
#include <regex>
#include <vector>

namespace emu {

// Turns PTX text into two tables, one of kernels and one of variables, and answers launches with
// C++ callables instead of executing instructions. load_ptx fills a Module, kernel_info and
// variable_address read it back, and run_kernel calls the script registered under the launched
// kernel's name. Scripts are not part of a Module: they sit in one process-wide map under
// script_lock, so a script serves that kernel name in whichever module is launched and stays until
// it is removed.
struct Module {
  std::map<std::string, KernelInfo, std::less<>> kernels;
  std::map<std::string, std::vector<unsigned char>, std::less<>> variables;
};

namespace {

std::mutex script_lock;
// Built on the first call. Both users take script_lock before calling this and hold it while they
// touch the map.
std::map<std::string, FakeKernel, std::less<>>& scripts() {
  static std::map<std::string, FakeKernel, std::less<>> s;
  return s;
}

}  // namespace

void fake_executor_script(const std::string& name, FakeKernel body) {
  std::lock_guard<std::mutex> g(script_lock);
  if (body)
    scripts()[name] = std::move(body);
  else
    scripts().erase(name);
}

std::shared_ptr<Module> load_ptx(std::string_view text, std::string* error) {
  static const std::regex entry(R"(\.entry\s+([A-Za-z_$][\w$]*)\s*\()");
  static const std::regex scalar(R"(\.param\s+\.[usbf](8|16|32|64)\s)");
  static const std::regex array(R"(\.param\s+\.align\s+(\d+)\s+\.b8\s+\w+\[(\d+)\])");
  static const std::regex maxntid(R"(\.maxntid\s+(\d+)(?:\s*,\s*(\d+))?(?:\s*,\s*(\d+))?)");
  static const std::regex shared(R"(\.shared\s+\.align\s+\d+\s+\.b8\s+\w+\[(\d+)\])");
  static const std::regex global(R"(^\s*\.(?:visible\s+)?\.global\s+\.align\s+\d+\s+\.b8\s+(\w+)\[(\d+)\])");
  if (text.find(".version") == std::string_view::npos) {
    *error = "no .version directive";
    return nullptr;
  }
  auto m = std::make_shared<Module>();
  KernelInfo* current = nullptr;
  std::string s(text);
  std::size_t at = 0;
  while (at < s.size()) {
    std::size_t end = s.find('\n', at);
    if (end == std::string::npos) end = s.size();
    const std::string line = s.substr(at, end - at);
    at = end + 1;
    std::smatch g;
    // An .entry line makes its kernel current, and the parameter, .maxntid and .shared lines after
    // it are added to that kernel; before the first .entry they are ignored. The pointer stays
    // good while further kernels are inserted because std::map does not move its nodes.
    if (std::regex_search(line, g, entry)) {
      current = &m->kernels[g[1].str()];
    } else if (current && std::regex_search(line, g, array)) {
      current->param_sizes.push_back(std::stoul(g[2].str()));
      current->param_aligns.push_back(std::stoul(g[1].str()));
    } else if (current && std::regex_search(line, g, scalar)) {
      // The type's width gives both values: .u64 is 64 / 8 = 8 bytes, aligned to 8.
      const std::size_t bytes = std::stoul(g[1].str()) / 8;
      current->param_sizes.push_back(bytes);
      current->param_aligns.push_back(bytes);
    } else if (current && std::regex_search(line, g, maxntid)) {
      unsigned n = 1;
      // Dimensions left out count as 1, so "256, 1, 1" and "256" both give 256.
      for (int i = 1; i <= 3; i++)
        if (g[i].matched) n *= static_cast<unsigned>(std::stoul(g[i].str()));
      current->max_threads = n;
    } else if (current && std::regex_search(line, g, shared)) {
      current->static_shared += std::stoul(g[1].str());
    } else if (std::regex_search(line, g, global)) {
      m->variables[g[1].str()].assign(std::stoul(g[2].str()), 0);
    }
  }
  return m;
}

std::optional<KernelInfo> kernel_info(const Module& module, std::string_view kernel) {
  auto at = module.kernels.find(kernel);
  if (at == module.kernels.end()) return std::nullopt;
  return at->second;
}

void* variable_address(Module& module, std::string_view name, std::size_t* size) {
  auto at = module.variables.find(name);
  if (at == module.variables.end()) return nullptr;
  *size = at->second.size();
  return at->second.data();
}

std::optional<Fault> run_kernel(Module& module, const Launch& launch, GlobalMemory& memory) {
  FakeKernel body;
  {
    // The script is copied under the lock and called after its release, so a script may itself
    // call fake_executor_script without deadlock.
    std::lock_guard<std::mutex> g(script_lock);
    auto at = scripts().find(launch.kernel);
    if (at != scripts().end()) body = at->second;
  }
  if (!body) return Fault{"unsupported", "this build has no PTX executor (kernel " + std::string(launch.kernel) + ")"};
  return body(module, launch, memory);
}

}  // namespace emu
