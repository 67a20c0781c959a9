// The compute-sanitizer checks against planted faults in small nvcc-compiled
// kernels: each fault is reported with its kind, kernel, block, thread and PTX
// line and stops the launch; the same shapes without the fault pass under
// every seeded thread order.
#include "ptx_test_util.h"

namespace emu::test {
namespace {

#ifdef VORN_EMU_PTX_DIR
// Launches kernels from checks.ptx and judges them by the optional Fault that comes back, by its
// message and by what the output buffers hold. The module is loaded once and shared by the tests,
// while memory is set up anew for each test or seed, so that written marks from one launch cannot
// hide a fault in the next. Faulty kernels must report the expected kind and place; the clean ones
// must return no fault and the right numbers under several seeds.
std::shared_ptr<Module> checks_module() {
  static std::shared_ptr<Module> m = load(read_file(VORN_EMU_PTX_DIR "/checks.ptx"));
  return m;
}
// A macro rather than a function because it declares m in the test and ASSERT_TRUE has to return
// from the test itself.
#define NEED_MODULE()       \
  auto m = checks_module(); \
  ASSERT_TRUE(m);
#else
#define NEED_MODULE() GTEST_SKIP() << "no PTX kernels: skipped"
#endif

struct FaultCase {
  const char* kernel;
  unsigned threads;
  const char* kind;
  const char* words;  // part of the message
};

TEST(PtxChecks, PlantedFaultsAreReported) {
  NEED_MODULE();
  // The block sizes matter: 64 threads make two warps and 32 make one. The shared overrun has 65,
  // as index 64 times 4 bytes is the 0x100 in its message.
  const FaultCase cases[] = {
      {"fault_global_past_end", 64, "memcheck", "invalid global write of 4 bytes"},
      {"fault_shared_past_end", 65, "memcheck", "invalid shared write of 4 bytes at 0x100"},
      {"fault_misaligned", 32, "memcheck", "misaligned global write of 4 bytes"},
      {"fault_global_uninitialised", 32, "initcheck", "uninitialised global read"},
      {"fault_shared_uninitialised", 64, "initcheck", "uninitialised shared read"},
      {"fault_shared_race", 64, "racecheck", "races with a"},
      {"fault_barrier_not_reached", 64, "synccheck", "never reaches"},
      {"fault_barrier_two_places", 64, "synccheck", "waits at the one of PTX line"},
  };
  for (const FaultCase& c : cases) {
    // A fault must be found whatever the thread order, so each kernel runs under three seeds.
    for (std::uint64_t seed : {1, 2, 3}) {
      TestMemory mem;
      // 63 ints for 64 threads: index 63 is the first one past the end.
      int* buf = mem.alloc<int>(4 * 63);
      const int* uninit = mem.alloc<int>(4 * 64, false);
      std::string k = c.kernel;
      std::optional<Fault> f;
      // The kernels differ in their parameters, so the name decides which arguments are passed.
      if (k == "fault_global_past_end")
        f = run(*m, mem, k, {1, 1, 1}, {c.threads, 1, 1}, 0, seed, buf, 63);
      else if (k == "fault_global_uninitialised")
        f = run(*m, mem, k, {1, 1, 1}, {c.threads, 1, 1}, 0, seed, uninit, buf);
      else
        f = run(*m, mem, k, {2, 1, 1}, {c.threads, 1, 1}, 0, seed, (int*)mem.alloc<int>(4 * 65));
      ASSERT_TRUE(f) << c.kernel << " ran without a fault";
      EXPECT_EQ(f->kind, c.kind) << f->message;
      EXPECT_NE(f->message.find(c.words), std::string::npos) << f->message;
      // The last group of kernels runs two blocks, and the fault must still be reported for block
      // 0.
      EXPECT_NE(f->message.find(std::string("kernel ") + c.kernel + ", block (0,0,0), thread ("), std::string::npos)
          << f->message;
      EXPECT_NE(f->message.find("PTX line "), std::string::npos) << f->message;
    }
  }
}

TEST(PtxChecks, FaultNamesTheThreadAndLine) {
  NEED_MODULE();
  TestMemory mem;
  int* buf = mem.alloc<int>(4 * 63);
  auto f = run(*m, mem, "fault_global_past_end", {1, 1, 1}, {64, 1, 1}, 0, 0, buf, 63);
  ASSERT_TRUE(f);
  EXPECT_NE(f->message.find("thread (63,0,0)"), std::string::npos) << f->message;
  // the line of the store in the PTX text
  std::string text = read_file(VORN_EMU_PTX_DIR "/checks.ptx");
  std::size_t at = f->message.find("PTX line ");
  ASSERT_NE(at, std::string::npos);
  // Skips the nine characters of "PTX line "; stoul stops at the first character that is not a
  // digit.
  unsigned line = (unsigned)std::stoul(f->message.substr(at + 9));
  std::size_t pos = 0;
  // Lines count from 1, so line - 1 newlines are passed and pos ends at the start of the reported
  // line.
  for (unsigned i = 1; i < line; i++) pos = text.find('\n', pos) + 1;
  // Index 1 expects exactly one character of indentation before the store.
  EXPECT_EQ(text.substr(pos, text.find('\n', pos) - pos).find("st.global"), 1u) << f->message;
}

// One unwritten byte among written ones: the warp-wide check must still name the lane.
TEST(PtxChecks, OneUninitialisedLaneAmongInitialisedOnes) {
  NEED_MODULE();
  TestMemory mem;
  const int* in = mem.alloc<int>(4 * 64);
  // Marks are kept per byte: 37 * 4 + 2 = 150 is the third byte of thread 37's int, in lane 5 of
  // the second warp. This must come before the next alloc, because back() has to be the input
  // buffer.
  std::memset(mem.allocs.back().written.data() + 37 * 4 + 2, 0, 1);
  int* out = mem.alloc<int>(4 * 64, false);
  auto f = run(*m, mem, "fault_global_uninitialised", {1, 1, 1}, {64, 1, 1}, 0, 0, in, out);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->kind, "initcheck");
  EXPECT_NE(f->message.find("thread (37,0,0)"), std::string::npos) << f->message;
  // its warp stopped at the load: nothing of it is stored
  EXPECT_FALSE(mem.initialised((std::uint64_t)(std::uintptr_t)(out + 32), 4));
}

TEST(PtxChecks, CleanKernelsPassInEveryOrder) {
  NEED_MODULE();
  for (std::uint64_t seed = 0; seed < 6; seed++) {
    TestMemory mem;
    unsigned* out = mem.alloc<unsigned>(4 * 256, false);
    ASSERT_FALSE(run(*m, mem, "clean_shared_neighbour", {1, 1, 1}, {64, 1, 1}, 0, seed, out));
    for (unsigned t = 0; t < 64; t++) EXPECT_EQ(out[t], (t + 1) % 64);

    // 200 threads are six full warps and one of 8 lanes, so a partly filled warp is covered too.
    const unsigned blocks = 37, threads = 200;
    unsigned* sums = mem.alloc<unsigned>(4 * blocks, false);
    unsigned* count = mem.alloc<unsigned>(4);
    Launch l;
    // Each entry points at the variable holding the argument, so sums and count must outlive the
    // launch.
    void* args[] = {&sums, &count};
    l.kernel = "clean_block_sums";
    l.grid = {blocks, 1, 1};
    l.block = {threads, 1, 1};
    l.args = args;
    l.seed = seed;
    // Gives 1, 2, 3, 4, 1 and 2 host threads over the six seeds.
    l.host_threads = 1 + (unsigned)seed % 4;
    auto f = run_kernel(*m, l, mem);
    ASSERT_FALSE(f) << f->message;
    unsigned want = 0;
    for (unsigned t = 0; t < threads; t++) want += t * t;
    for (unsigned b = 0; b < blocks; b++) EXPECT_EQ(sums[b], want) << "block " << b;
    // One count per thread over all blocks, 37 * 200 = 7400, so an update lost between blocks
    // would show.
    EXPECT_EQ(*count, blocks * threads);

    // 96 ints of dynamic shared memory, 384 bytes. The expected values run from 292 for thread 0
    // down to 7 for thread 95.
    f = run(*m, mem, "clean_dynamic_shared", {3, 1, 1}, {96, 1, 1}, 96 * 4, seed, out);
    ASSERT_FALSE(f) << f->message;
    for (unsigned t = 0; t < 96; t++) EXPECT_EQ(out[t], (95 - t) * 3 + 7);
  }
}

TEST(PtxChecks, DynamicSharedBeyondTheLaunchSizeIsReported) {
  NEED_MODULE();
  TestMemory mem;
  unsigned* out = mem.alloc<unsigned>(4 * 256, false);
  // The kernel that passes above with 96 * 4 bytes gets 380 here, so the int at index 95 no longer
  // fits.
  auto f = run(*m, mem, "clean_dynamic_shared", {1, 1, 1}, {96, 1, 1}, 95 * 4, 0, out);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->kind, "memcheck") << f->message;
}

}  // namespace
}  // namespace emu::test
