// A stand-in for the PTX executor in the runtime's own tests: it reads only
// what the runtime asks of a module (kernels with their parameters, .maxntid
// and .shared sizes, module-scope .global variables) and runs a kernel by the
// script a test gives it. Without a script a launch fails as "unsupported".
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "ptx/ptx_exec.h"

namespace emu {

using FakeKernel = std::function<std::optional<Fault>(Module&, const Launch&, GlobalMemory&)>;
// Runs `body` for launches of the kernel called `name`; an empty body removes it.
void fake_executor_script(const std::string& name, FakeKernel body);

}  // namespace emu
