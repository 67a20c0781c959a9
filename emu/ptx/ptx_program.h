// The executable form of a kernel: instructions with their types folded into
// the opcode and every operand a register slot (immediates, symbol addresses
// and special registers get slots of their own, filled when a warp starts), so
// that the interpreter's inner loops run over 32 lanes without asking what an
// operand is. Decoded once per kernel (ptx_decode.cpp).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ptx_exec.h"
#include "ptx_text.h"

namespace emu {

// clang-format off
// Lane-wise integer operations exist per width: NAME16, NAME32, NAME64.
#define EMU_INT_OPS(X)                                                                          \
  X(ADD) X(SUB) X(MULLO) X(MULHI_U) X(MULHI_S) X(MADLO) X(MADHI_U) X(MADHI_S)                   \
  X(DIV_U) X(DIV_S) X(REM_U) X(REM_S) X(MIN_U) X(MIN_S) X(MAX_U) X(MAX_S) X(ABS) X(NEG)          \
  X(AND) X(OR) X(XOR) X(NOT) X(SHL) X(SHR_U) X(SHR_S)                                           \
  X(SETEQ) X(SETNE) X(SETLT_U) X(SETLT_S) X(SETLE_U) X(SETLE_S) X(SETGT_U) X(SETGT_S)           \
  X(SETGE_U) X(SETGE_S)
// Carry-chained and bit operations, per width 32 and 64: NAME32, NAME64.
#define EMU_CARRY_OPS(X)                                                                        \
  X(ADDCC) X(ADDC) X(ADDCCC) X(SUBCC) X(SUBC) X(SUBCCC)                                         \
  X(MADLOCC) X(MADHICC) X(MADCLO) X(MADCLOCC) X(MADCHI) X(MADCHICC)                             \
  X(POPC) X(CLZ) X(BREV) X(BFIND_U) X(BFIND_S) X(BFE_U) X(BFE_S) X(BFI)
// Operations of one form only.
#define EMU_OTHER_OPS(X)                                                                        \
  X(MULWIDE_U16) X(MULWIDE_S16) X(MULWIDE_U32) X(MULWIDE_S32) X(MADWIDE_U32) X(MADWIDE_S32)     \
  X(MUL24LO_U) X(MUL24LO_S) X(MUL24HI_U) X(MUL24HI_S) X(PRMT)                                   \
  X(SHFL_WRAP) X(SHFL_CLAMP) X(SHFR_WRAP) X(SHFR_CLAMP) X(MOV) X(CVT_INT) X(PACK) X(UNPACK)      \
  X(SELP) X(PAND) X(POR) X(PXOR) X(PNOT) X(PMOV) X(FLOAT) X(SETP_F) X(LD) X(ST) X(ATOM) X(RED)   \
  X(CVTA_TO) X(CVTA_FROM) X(BRA) X(BAR) X(EXIT) X(TRAP) X(NOP) X(UNSUPPORTED)

enum class Op : std::uint16_t {
#define EMU_W3(n) n##16, n##32, n##64,
#define EMU_W2(n) n##32, n##64,
#define EMU_W1(n) n,
  EMU_INT_OPS(EMU_W3) EMU_CARRY_OPS(EMU_W2) EMU_OTHER_OPS(EMU_W1)
#undef EMU_W3
#undef EMU_W2
#undef EMU_W1
  COUNT
};
// clang-format on

// The classes of the dynamic counts.
enum class Cls : std::uint8_t { Multiply, Carry, AddLogic, Memory, Branch, Other, COUNT };
inline constexpr const char* kClassNames[] = {"multiply", "carry", "add/logic", "memory", "branch", "other"};

enum class Space : std::uint8_t { Generic, Global, Const, Shared, Local, Param };

constexpr std::uint32_t kNoSlot = 0xffffffffu;

struct Inst {
  Op op = Op::NOP;
  Cls cls = Cls::Other;
  std::uint8_t mode = 0;   // FLOAT: sub-operation; setp: how the result combines; ATOM: operation
  std::uint8_t size = 0;   // bytes per element of a memory access or conversion source
  std::uint8_t size2 = 0;  // bytes of a conversion's destination
  std::uint8_t vec = 1;    // elements of a vector access
  std::uint8_t flags = 0;  // kFtz, kSigned, ...
  std::uint8_t rnd = 0;    // rounding: 0 rn, 1 rz, 2 rm, 3 rp; +4 rounds a float to an integer value
  Space space = Space::Generic;
  bool guard_negated = false;
  std::uint32_t guard = kNoSlot;  // predicate index
  std::uint32_t d = kNoSlot, a = kNoSlot, b = kNoSlot, c = kNoSlot;
  std::uint32_t d2 = kNoSlot;                                 // setp's second destination, a conversion's helper
  std::uint32_t v[4] = {kNoSlot, kNoSlot, kNoSlot, kNoSlot};  // vector elements
  std::int64_t imm = 0;                                       // address offset, branch target, bfe/shf/prmt selector
  std::uint32_t line = 0;
  std::uint32_t text = 0;  // index of the opcode's text in Program::texts
};

inline constexpr std::uint8_t kFtz = 1, kSigned = 2, kSat = 4, kNc = 8, kShiftAmt = 16, kPredDest = 32, kFloat = 64;

// Special registers a warp fills in.
enum class Special : std::uint8_t {
  TidX,
  TidY,
  TidZ,
  NtidX,
  NtidY,
  NtidZ,
  CtaidX,
  CtaidY,
  CtaidZ,
  NctaidX,
  NctaidY,
  NctaidZ,
  LaneId,
  WarpId,
  NwarpId,
  Clock
};

struct Program {
  std::string name;
  std::vector<Inst> code;
  std::vector<std::string> texts;                               // opcode texts for messages
  std::uint32_t slots = 0;                                      // 64-bit register slots per lane
  std::uint32_t preds = 0;                                      // predicate registers (one 32-lane mask each)
  std::vector<std::pair<std::uint32_t, std::uint64_t>> consts;  // slot, value
  std::vector<std::pair<std::uint32_t, Special>> specials;
  std::size_t static_shared = 0;  // bytes of .shared the kernel declares or uses
  std::size_t local_size = 0;     // bytes of .local per thread
  std::vector<std::size_t> param_offsets, param_sizes, param_aligns;
  std::size_t param_bytes = 0;
  unsigned max_threads = 0;
  std::string unsupported;  // the first instruction the decoder could not take, with its line
};

struct ModuleVar {
  Variable decl;
  std::vector<std::uint8_t> storage;  // .global and .const contents (as declared)
  std::uint64_t address() const { return (std::uint64_t)(std::uintptr_t)storage.data(); }
};

struct Profile;  // ptx_profile.h

struct Module {
  ParsedModule parsed;
  std::vector<ModuleVar> vars;  // module-scope variables, parsed.vars order
  std::map<std::string, std::size_t, std::less<>> var_index;
  std::map<std::string, std::size_t, std::less<>> function_index;
  std::mutex decode_mutex;
  std::map<std::string, std::shared_ptr<const Program>, std::less<>> programs;
  // The module's .global/.const storage ranges, for memcheck beside the runtime's allocations.
  struct Range {
    std::uint64_t addr;
    std::size_t size;
    bool is_const;
  };
  std::vector<Range> storage;
  bool own_global(std::uint64_t addr, std::size_t size, bool* is_const) const;
};

// Decodes one function of the module into its executable form; an instruction the
// executor lacks leaves Program::unsupported set (and an UNSUPPORTED instruction).
std::shared_ptr<const Program> decode_kernel(const Module& module, const Function& function);

// The decoded kernel (decoded on first use), or nullptr when the module has none of that name.
std::shared_ptr<const Program> program_of(Module& module, std::string_view kernel);

}  // namespace emu
