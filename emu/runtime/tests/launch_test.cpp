// Launches through the registration entry points nvcc's host code calls: the
// device's limits give the errors a GPU gives (not sticky), the executor gets
// what the launch said, a fault it reports is sticky, and a module's
// variables and the copies' initcheck shadow are what the executor sees.
#include <cuda_runtime_api.h>
#include <gtest/gtest.h>

#include <string>

#include "fake_executor.h"
#include "fatbin_builder.h"
#include "registration.h"

namespace emu {
namespace {

// Registers one module built from this PTX and launches its kernels with scripts in place of an
// executor, so each test sees both what the runtime returns and what it passes on. The tests share
// that module through module() and the script table of the fake executor, so each one sets the
// scripts it needs and removes them before it ends. The sticky-fault test runs its launches in
// child processes, since a fault would spoil the context for the tests after it. The names and
// sizes here have to agree with those in Registered and in the limit cases.
const char* const kPtx = R"(.version 9.0
.target sm_75
.address_size 64
.visible .global .align 4 .b8 counters[16];
.visible .entry plain(
	.param .u64 plain_param_0,
	.param .u32 plain_param_1
)
{
	ret;
}
.visible .entry bounded(
	.param .u64 bounded_param_0
)
.maxntid 256, 1, 1
{
	.shared .align 4 .b8 tile[1024];
	ret;
}
)";

// One registered module with kernels whose host stubs are these addresses.
struct Registered {
  // The wrapper is registered by address and points into this object's words, so both have to live
  // as long as the handle. The destructor body unregisters before the members are destroyed.
  test::Fatbin fatbin;
  void** handle = nullptr;
  // Only the addresses matter: each one serves as the host function that a kernel or variable is
  // registered under.
  char plain = 0, bounded = 0, missing = 0, counters = 0;
  Registered() {
    test::make_fatbin(fatbin, {{2, 75, "machine code"}, {1, 75, kPtx}});
    handle = __cudaRegisterFatBinary(&fatbin.wrapper);
    __cudaRegisterFunction(handle, &plain, nullptr, "plain", -1, nullptr, nullptr, nullptr, nullptr, nullptr);
    __cudaRegisterFunction(handle, &bounded, nullptr, "bounded", -1, nullptr, nullptr, nullptr, nullptr, nullptr);
    // Registered on the host side but absent from kPtx, for the case of a kernel the PTX lacks.
    __cudaRegisterFunction(handle, &missing, nullptr, "not_in_ptx", -1, nullptr, nullptr, nullptr, nullptr, nullptr);
    // The size, 16, is that of counters[16] in kPtx.
    __cudaRegisterVar(handle, &counters, nullptr, "counters", 0, 16, 0, 0);
    __cudaRegisterFatBinaryEnd(handle);
  }
  ~Registered() { __cudaUnregisterFatBinary(handle); }
};

// Registered on first use and unregistered at process exit, so the tests share one handle and one
// set of stub addresses.
Registered& module() {
  static Registered r;
  return r;
}

// Launches through the kernel handle, as newer host code does. The lookup's result is dropped so
// that an unknown host function shows up as the launch's own error. The arguments match plain's
// two parameters and live in this frame, so a script may read them only while the call runs.
cudaError_t launch(const char* host_function, dim3 grid, dim3 block, size_t shared = 0) {
  void* p = nullptr;
  unsigned n = 5;
  void* args[] = {&p, &n};
  cudaKernel_t k = nullptr;
  (void)__cudaGetKernel(&k, host_function);
  return __cudaLaunchKernel(k, grid, block, args, shared, nullptr);
}

TEST(Launch, OverTheDeviceLimitsFailsWithTheGpusErrorAndNotSticky) {
  Registered& m = module();
  // Without these scripts the first launch within the limits would end in an "unsupported" fault,
  // which is sticky and would fail the cases after it.
  fake_executor_script("plain", [](Module&, const Launch&, GlobalMemory&) { return std::nullopt; });
  fake_executor_script("bounded", [](Module&, const Launch&, GlobalMemory&) { return std::nullopt; });
  struct Case {
    const char* what;
    const char* kernel;
    dim3 grid, block;
    size_t shared;
    cudaError_t expected;
  };
  // Most limits are tried from both sides. 32 x 33 is 1056 threads, over 1024 although each
  // dimension alone is small. bounded has a static tile of 1024 bytes, so 47 * 1024 dynamic bytes
  // bring it to exactly 48 * 1024 and one more goes over. Its .maxntid allows 256 threads, so 257
  // fails with a different error from that of a block over the device's limit.
  const Case cases[] = {
      {"a block of 1024 threads", &m.plain, dim3(1), dim3(1024), 0, cudaSuccess},
      {"a block of 1025 threads", &m.plain, dim3(1), dim3(1025), 0, cudaErrorInvalidConfiguration},
      {"32 x 33 threads", &m.plain, dim3(1), dim3(32, 33), 0, cudaErrorInvalidConfiguration},
      {"block z of 65", &m.plain, dim3(1), dim3(1, 1, 65), 0, cudaErrorInvalidConfiguration},
      {"an empty block", &m.plain, dim3(1), dim3(0), 0, cudaErrorInvalidConfiguration},
      {"an empty grid", &m.plain, dim3(0), dim3(32), 0, cudaErrorInvalidConfiguration},
      {"grid x of 2^31 - 1", &m.plain, dim3(2147483647u), dim3(1), 0, cudaSuccess},
      {"grid x of 2^31", &m.plain, dim3(2147483648u), dim3(1), 0, cudaErrorInvalidConfiguration},
      {"grid y of 65536", &m.plain, dim3(1, 65536), dim3(1), 0, cudaErrorInvalidConfiguration},
      {"all the shared memory a block has", &m.plain, dim3(1), dim3(1), 48 * 1024, cudaSuccess},
      {"one byte more", &m.plain, dim3(1), dim3(1), 48 * 1024 + 1, cudaErrorInvalidValue},
      {"static and dynamic shared within", &m.bounded, dim3(1), dim3(256), 47 * 1024, cudaSuccess},
      {"static and dynamic shared beyond", &m.bounded, dim3(1), dim3(256), 47 * 1024 + 1, cudaErrorInvalidValue},
      {"more threads than .maxntid", &m.bounded, dim3(1), dim3(257), 0, cudaErrorLaunchOutOfResources},
      {"a kernel the PTX lacks", &m.missing, dim3(1), dim3(1), 0, cudaErrorInvalidDeviceFunction},
      {"an unregistered host function", reinterpret_cast<const char*>(&launch), dim3(1), dim3(1), 0,
       cudaErrorInvalidDeviceFunction},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(launch(c.kernel, c.grid, c.block, c.shared), c.expected);
    // This call also takes the error, so the next case starts from cudaSuccess.
    EXPECT_EQ(cudaGetLastError(), c.expected);
    // A sticky error would come back here even after cudaGetLastError.
    EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  }
  fake_executor_script("plain", nullptr);
  fake_executor_script("bounded", nullptr);
}

TEST(Launch, TheExecutorGetsTheLaunchAsMade) {
  Registered& m = module();
  Launch seen;
  std::vector<std::uint64_t> seeds;
  void* arg0 = nullptr;
  unsigned arg1 = 0;
  // The script writes to this test's locals by reference, so it has to be removed before they go
  // out of scope.
  fake_executor_script("plain", [&](Module&, const Launch& l, GlobalMemory&) {
    seen = l;
    seeds.push_back(l.seed);
    // Each element of args is the address of an argument, not its value: args[0] is &ptr, and
    // reading through it gives &x.
    arg0 = *static_cast<void**>(l.args[0]);
    arg1 = *static_cast<unsigned*>(l.args[1]);
    return std::nullopt;
  });
  int x = 0;
  unsigned n = 77;
  void* ptr = &x;
  void* args[] = {&ptr, &n};
  // The legacy entry point takes the host function itself.
  ASSERT_EQ(cudaLaunchKernel(&m.plain, dim3(3, 2, 1), dim3(64, 2, 1), args, 100, nullptr), cudaSuccess);
  EXPECT_EQ(seen.kernel, "plain");
  // Packs two dimensions into one number: 3 * 10 + 2 = 32 for the grid, and 64 * 10 + 2 = 642 for
  // the block.
  EXPECT_EQ(seen.grid.x * 10 + seen.grid.y, 32u);
  EXPECT_EQ(seen.block.x * 10 + seen.block.y, 642u);
  EXPECT_EQ(seen.dynamic_shared, 100u);
  EXPECT_EQ(arg0, &x);
  EXPECT_EQ(arg1, 77u);
  ASSERT_EQ(launch(&m.plain, dim3(1), dim3(1)), cudaSuccess);
  ASSERT_EQ(seeds.size(), 2u);
  // Two launches of the same kernel have to get different seeds.
  EXPECT_NE(seeds[0], seeds[1]);
  fake_executor_script("plain", nullptr);

  // The call configuration nvcc's launch stub pushes and pops.
  EXPECT_EQ(__cudaPushCallConfiguration(dim3(7), dim3(96), 12, nullptr), 0u);
  dim3 g, b;
  size_t shared = 0;
  // Starts non-null so that the nullptr check below proves the pop wrote it.
  void* stream = &x;
  ASSERT_EQ(__cudaPopCallConfiguration(&g, &b, &shared, &stream), cudaSuccess);
  // 7 * 1000 + 96 = 7096 checks the grid and the block together.
  EXPECT_EQ(g.x * 1000 + b.x, 7096u);
  EXPECT_EQ(shared, 12u);
  EXPECT_EQ(stream, nullptr);
}

TEST(Launch, VariablesAndCopiedBytesAreWhatTheKernelMayRead) {
  Registered& m = module();
  void* dev = nullptr;
  ASSERT_EQ(cudaMalloc(&dev, 64), cudaSuccess);
  unsigned char bytes[16] = {};
  // After this copy and the memset below, bytes 16 to 31 and 48 to 55 of the 64 are initialised
  // and the others are not. The script's checks probe the edges of those ranges.
  ASSERT_EQ(cudaMemcpy(static_cast<char*>(dev) + 16, bytes, 16, cudaMemcpyHostToDevice), cudaSuccess);
  ASSERT_EQ(cudaMemset(static_cast<char*>(dev) + 48, 0, 8), cudaSuccess);
  const auto base = reinterpret_cast<std::uint64_t>(dev);
  fake_executor_script("plain", [&](Module& mod, const Launch&, GlobalMemory& mem) -> std::optional<Fault> {
    std::size_t size = 0;
    const auto var = reinterpret_cast<std::uint64_t>(variable_address(mod, "counters", &size));
    EXPECT_EQ(size, 16u);
    EXPECT_TRUE(mem.accessible(var, 16));
    // One byte past the variable, so its registered size is the bound.
    EXPECT_FALSE(mem.accessible(var, 17));
    EXPECT_TRUE(mem.initialised(var, 16));
    EXPECT_TRUE(mem.accessible(base, 64));
    // Starts inside the allocation but ends at byte 68 of 64: the whole range has to fit, not just
    // its start.
    EXPECT_FALSE(mem.accessible(base + 60, 8));
    EXPECT_FALSE(mem.accessible(base - 4, 4));
    EXPECT_TRUE(mem.initialised(base + 16, 16));
    // Byte 15 was not copied, so one uninitialised byte is enough to fail the range.
    EXPECT_FALSE(mem.initialised(base + 15, 2));
    EXPECT_FALSE(mem.initialised(base, 4));
    EXPECT_TRUE(mem.initialised(base + 48, 8));
    EXPECT_FALSE(mem.initialised(base + 56, 1));
    // Bytes 0 to 3 failed the same check above; a write by the kernel makes them initialised.
    mem.mark_written(base, 4);
    EXPECT_TRUE(mem.initialised(base, 4));
    return std::nullopt;
  });
  EXPECT_EQ(launch(&m.plain, dim3(1), dim3(1)), cudaSuccess);
  fake_executor_script("plain", nullptr);
  EXPECT_EQ(cudaFree(dev), cudaSuccess);
}

// A fault leaves the context unusable: the launch itself returns (it is
// asynchronous on a GPU), every later call fails with the fault's error, and
// cudaGetLastError does not clear it. Each kind in a process of its own.
TEST(LaunchDeathTest, AFaultIsStickyWithTheErrorOfItsKind) {
  // This style starts the test binary afresh for each child, which then registers its own module,
  // so neither the fault nor the script reaches the parent.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Only "memcheck" and "unsupported" have an error of their own; the other four kinds share
  // cudaErrorLaunchFailure, and just the message on stderr tells them apart.
  const std::pair<const char*, cudaError_t> kinds[] = {
      {"memcheck", cudaErrorIllegalAddress}, {"initcheck", cudaErrorLaunchFailure},
      {"racecheck", cudaErrorLaunchFailure}, {"synccheck", cudaErrorLaunchFailure},
      {"trap", cudaErrorLaunchFailure},      {"unsupported", cudaErrorIllegalInstruction},
  };
  for (const auto& [kind, error] : kinds) {
    SCOPED_TRACE(kind);
    // The parent sees only the child's exit status and its stderr, so the child gathers its checks
    // in ok and exits with 0 only if they all hold. The parentheses in the expected message are
    // escaped because it is matched as a regular expression.
    EXPECT_EXIT(
        {
          Registered& m = module();
          const std::string k = kind;
          fake_executor_script("plain", [k](Module&, const Launch&, GlobalMemory&) {
            return std::optional<Fault>(Fault{k, "kernel plain, block (0,0,0), thread (3,0,0), line 9"});
          });
          void* p = nullptr;
          bool ok = launch(&m.plain, dim3(1), dim3(32)) == cudaSuccess;
          ok = ok && cudaDeviceSynchronize() == error && cudaGetLastError() == error && cudaGetLastError() == error;
          ok = ok && cudaMalloc(&p, 16) == error && cudaMemset(p, 0, 0) == error;
          ok = ok && launch(&m.plain, dim3(1), dim3(1)) == error;
          std::exit(ok ? 0 : 1);
        },
        testing::ExitedWithCode(0),
        std::string(kind) + ": kernel plain, block \\(0,0,0\\), thread \\(3,0,0\\), line 9");
  }
}

TEST(Launch, AFatbinaryWithoutPtxHasNoImageForTheDevice) {
  test::Fatbin f;
  test::make_fatbin(f, {{2, 75, "machine code only"}});
  void** h = __cudaRegisterFatBinary(&f.wrapper);
  // Static, so the address registered as the host function belongs to no other object for the rest
  // of the process.
  static char stub = 0;
  __cudaRegisterFunction(h, &stub, nullptr, "k", -1, nullptr, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(launch(&stub, dim3(1), dim3(1)), cudaErrorNoKernelImageForDevice);
  EXPECT_EQ(cudaGetLastError(), cudaErrorNoKernelImageForDevice);
  __cudaUnregisterFatBinary(h);
  // The same stub gives a different error once its fatbinary is unregistered: the function is then
  // unknown, rather than known but without an image.
  EXPECT_EQ(launch(&stub, dim3(1), dim3(1)), cudaErrorInvalidDeviceFunction);
  (void)cudaGetLastError();
}

}  // namespace
}  // namespace emu
