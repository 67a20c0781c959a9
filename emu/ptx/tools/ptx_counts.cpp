// emu_ptx_counts FILE.ptx [NAME-PART]: runs each factoring kernel (tolvar_*) of
// a PTX text on one block whose 8192 sieve bits are all set, and prints its
// dynamic counts: PTX instructions per candidate and per iteration of its
// innermost hottest loop (the modular squaring), by class, and the
// interpreter's speed. For the Fermat kernels it also runs a second exponent
// and gives the difference per squaring. Figures for the notes, not a test.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <regex>
#include <sstream>

#include "ptx_exec.h"
#include "ptx_profile.h"
#include "ptx_program.h"

namespace {

// Every byte accessible and written: the kernels read only what the tool filled.
struct FlatMemory : emu::GlobalMemory {
  bool accessible(std::uint64_t, std::size_t) const override { return true; }
  void mark_written(std::uint64_t, std::size_t) override {}
  bool initialised(std::uint64_t, std::size_t) const override { return true; }
};

struct Result {
  double seconds = 0;
  std::uint64_t by_class[6] = {};
  std::uint64_t total = 0;
  double loop_iterations = 0;  // per candidate
  double loop_by_class[6] = {};
};

constexpr unsigned kBits = 8192, kThreads = 256;

// k_bits: the candidates' k lie just above 2^(k_bits - 1), so that q is as wide as the kernel takes.
Result run(emu::Module& m, const std::string& kernel, bool fermat, unsigned exponent, unsigned k_bits) {
  std::vector<unsigned> bits(kBits / 32, 0xffffffffu), res(200, 0);
  unsigned *bits_ptr = bits.data(), *res_ptr = res.data();
  unsigned kbase[3] = {0, 0, 0};
  kbase[(k_bits - 1) / 32] = 1u << ((k_bits - 1) % 32);
  unsigned process_bits = kBits;
  void* with_n[] = {&exponent, kbase, &bits_ptr, &process_bits, &res_ptr};
  void* without[] = {kbase, &bits_ptr, &process_bits, &res_ptr};
  emu::Launch l;
  l.kernel = kernel;
  l.grid = {1, 1, 1};
  l.block = {kThreads, 1, 1};
  l.dynamic_shared = kBits * 88 / 100 / 2 / kThreads * kThreads * 2;
  l.args = fermat ? with_n : without;
  l.host_threads = 1;
  FlatMemory mem;
  auto before = emu::instruction_counts(kernel);
  auto t0 = std::chrono::steady_clock::now();
  auto fault = emu::run_kernel(m, l, mem);
  Result r;
  r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  if (fault) std::fprintf(stderr, "%s\n", fault->message.c_str());
  auto after = emu::instruction_counts(kernel);
  auto prog = emu::program_of(m, kernel);
  std::vector<std::uint64_t> d(after.size());
  for (std::size_t i = 0; i < after.size(); i++) d[i] = after[i] - (i < before.size() ? before[i] : 0);
  for (std::size_t i = 0; i < d.size(); i++) {
    r.by_class[(int)prog->code[i].cls] += d[i];
    r.total += d[i];
  }
  // The innermost loop (a backward branch with none inside it) that runs the most instructions.
  std::uint64_t best = 0;
  for (std::size_t b = 0; b < prog->code.size() && b < d.size(); b++) {
    const emu::Inst& in = prog->code[b];
    if (in.op != emu::Op::BRA || (std::size_t)in.imm > b) continue;
    std::size_t t = (std::size_t)in.imm;
    bool inner = true;
    std::uint64_t sum = 0;
    for (std::size_t i = t; i <= b; i++) {
      sum += d[i];
      if (i < b && prog->code[i].op == emu::Op::BRA && (std::size_t)prog->code[i].imm <= i) inner = false;
    }
    if (!inner || sum <= best || d[t] == 0) continue;
    best = sum;
    r.loop_iterations = (double)d[t] / kBits;
    for (int c = 0; c < 6; c++) r.loop_by_class[c] = 0;
    for (std::size_t i = t; i <= b; i++) r.loop_by_class[(int)prog->code[i].cls] += (double)d[i] / (double)d[t];
  }
  return r;
}

}  // namespace

int main(int argc, char** argv) try {
  if (argc < 2) {
    std::fprintf(stderr, "usage: emu_ptx_counts FILE.ptx [NAME-PART]\n");
    return 2;
  }
  std::ifstream f(argv[1]);
  std::stringstream ss;
  ss << f.rdbuf();
  std::string error;
  auto m = emu::load_ptx(ss.str(), &error);
  if (!m) {
    std::fprintf(stderr, "%s: %s\n", argv[1], error.c_str());
    return 1;
  }
  emu::set_profiling(true);
  std::printf(
      "kernel\tper candidate: all multiply carry add/logic memory branch other\t"
      "loop: iterations/candidate, per iteration all multiply carry add/logic memory branch other\t"
      "per squaring (Fermat: difference of n and n - 9; MM: per candidate / p)\tthread-instructions/s\n");
  const std::regex name(R"(tolvar_barrett(\d+)_(M(\d+)|F(\d+)_(\d+))gs)");
  for (const auto& fn : m->parsed.functions) {
    std::smatch mt;
    if (!fn.is_entry || !std::regex_search(fn.name, mt, name)) continue;
    if (argc > 2 && fn.name.find(argv[2]) == std::string::npos) continue;
    const unsigned limit = (unsigned)std::stoul(mt[1]);
    const bool fermat = mt[2].str()[0] == 'F';
    unsigned lo = fermat ? (unsigned)std::stoul(mt[4]) : 0, hi = fermat ? (unsigned)std::stoul(mt[5]) : 0;
    const unsigned p = fermat ? 0 : (unsigned)std::stoul(mt[3]);
    // Near the top of the range: the kernel's path settles once q is wide enough.
    lo = hi > lo + 9 ? hi - 9 : lo;
    // q = k 2^n + 1 (Fermat) or about k 2^(p+1) (MM), one bit below the limit
    Result r = run(*m, fn.name, fermat, fermat ? hi : 0, fermat ? limit - hi - 1 : limit - p - 2);
    std::printf("%s\t%.0f:", mt[0].str().c_str(), (double)r.total / kBits);
    for (std::uint64_t c : r.by_class) std::printf(" %.0f", (double)c / kBits);
    std::printf("\t%.1f:", r.loop_iterations);
    double loop_total = 0;
    for (double c : r.loop_by_class) loop_total += c;
    std::printf(" %.1f", loop_total);
    for (double c : r.loop_by_class) std::printf(" %.1f", c);
    if (fermat) {
      Result s = run(*m, fn.name, true, lo, limit - lo - 1);
      std::printf("\t%.1f", ((double)r.total - (double)s.total) / kBits / (hi - lo));
    } else {
      // p squarings per candidate: an upper bound that includes the set-up.
      std::printf("\t%.1f", (double)r.total / kBits / p);
    }
    std::printf("\t%.3g\n", (double)r.total / r.seconds);
  }
  return 0;
} catch (const std::exception& e) {
  std::fprintf(stderr, "emu_ptx_counts: %s\n", e.what());
  return 1;
}
