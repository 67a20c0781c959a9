// Loads, stores and atomics of a warp, with the checks a GPU does not make:
// each lane's address is resolved to its state space and checked against the
// allocation it must lie in (memcheck), its alignment, whether the bytes it
// reads were ever written (initcheck), and for shared memory whether another
// thread of the block touched the same byte since the last barrier with one of
// the two accesses a write (racecheck).
#include <algorithm>
#include <cstring>

#include "ptx_lanes.h"
#include "ptx_machine.h"
#include "ptx_memory.h"

namespace emu {

namespace {

struct Target {
  Space space = Space::Global;
  std::uint64_t offset = 0;  // shared/local/param offset, or the global address
  std::uint8_t* ptr = nullptr;
};

std::string hex(std::uint64_t v) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "0x%llx", (unsigned long long)v);
  return buf;
}

const char* space_name(Space s) {
  switch (s) {
    case Space::Global: return "global";
    case Space::Const: return "const";
    case Space::Shared: return "shared";
    case Space::Local: return "local";
    case Space::Param: return "param";
    default: return "generic";
  }
}

// Resolves and checks one lane's access of bytes at addr; false after raising a fault.
// checked: the warp's accesses were found within one allocation and initialised as a whole.
bool resolve(Block& b, const Inst& in, unsigned thread, std::uint32_t pc, std::uint64_t addr, std::size_t bytes,
             bool write, bool reads, bool checked, Target* t) {
  Space s = in.space;
  if (s == Space::Generic) {
    if (addr - kSharedWindow < kWindowSize)
      s = Space::Shared, addr -= kSharedWindow;
    else if (addr - kLocalWindow < kWindowSize)
      s = Space::Local, addr -= kLocalWindow;
    else
      s = Space::Global;
  }
  t->space = s;
  t->offset = addr;
  const char* what = write ? "write" : "read";
  auto out_of_bounds = [&](const std::string& where) {
    return b.raise("memcheck", thread, pc,
                   std::string("invalid ") + space_name(s) + " " + what + " of " + std::to_string(bytes) +
                       " bytes at " + hex(addr) + where);
  };
  if (addr % bytes != 0) {
    return b.raise("memcheck", thread, pc,
                   std::string("misaligned ") + space_name(s) + " " + what + " of " + std::to_string(bytes) +
                       " bytes at " + hex(addr));
  }
  switch (s) {
    case Space::Global:
    case Space::Const: {
      // Device addresses are host addresses.
      t->ptr = (std::uint8_t*)(std::uintptr_t)addr;  // NOLINT(performance-no-int-to-ptr)
      if (checked) return true;
      bool is_const = false;
      bool own = b.module->own_global(addr, bytes, &is_const);
      if (s == Space::Const ? !(own && is_const) : !(own || b.memory->accessible(addr, bytes)))
        return out_of_bounds(s == Space::Const ? " (outside every .const variable)" : " (outside every allocation)");
      if (write && own && is_const) return out_of_bounds(" (a .const variable)");
      if (reads && !own && !b.memory->initialised(addr, bytes)) {
        return b.raise("initcheck", thread, pc,
                       "uninitialised global read of " + std::to_string(bytes) + " bytes at " + hex(addr));
      }
      if (write && !own) b.memory->mark_written(addr, bytes);
      return true;
    }
    case Space::Param:
      if (write || addr > b.prog->param_bytes || bytes > b.prog->param_bytes - addr)
        return out_of_bounds(" (parameters)");
      t->ptr = const_cast<std::uint8_t*>(b.params) + addr;
      return true;
    case Space::Local:
      if (addr > b.prog->local_size || bytes > b.prog->local_size - addr) return out_of_bounds(" (local frame)");
      t->ptr = b.local + (std::size_t)thread * b.prog->local_size + addr;
      return true;
    case Space::Shared: {
      if (addr > b.shared_size || bytes > b.shared_size - addr) {
        return out_of_bounds(" (the block has " + std::to_string(b.shared_size) + " bytes of shared memory)");
      }
      t->ptr = b.shared + addr;
      return true;
    }
    default: return false;
  }
}

// An element of 1, 2, 4 or 8 bytes, in a temporary of its own width: a narrow copy into
// a wide temporary read back at once would stall the store-to-load forwarding.
std::uint64_t load_bytes(const std::uint8_t* p, unsigned size) {
  switch (size) {
    case 1: return *p;
    case 2: {
      std::uint16_t v;
      std::memcpy(&v, p, 2);
      return v;
    }
    case 4: {
      std::uint32_t v;
      std::memcpy(&v, p, 4);
      return v;
    }
    default: {
      std::uint64_t v;
      std::memcpy(&v, p, 8);
      return v;
    }
  }
}
void store_bytes(std::uint8_t* p, std::uint64_t v, unsigned size) {
  switch (size) {
    case 1: *p = (std::uint8_t)v; break;
    case 2: {
      const std::uint16_t w = (std::uint16_t)v;
      std::memcpy(p, &w, 2);
      break;
    }
    case 4: {
      const std::uint32_t w = (std::uint32_t)v;
      std::memcpy(p, &w, 4);
      break;
    }
    default: std::memcpy(p, &v, 8); break;
  }
}

// Initcheck and racecheck of a plain shared access.
bool check_shared(Block& b, unsigned thread, std::uint32_t pc, std::uint64_t off, std::size_t bytes, bool write,
                  bool atomic) {
  for (std::size_t j = 0; j < bytes; j++) {
    SharedByte& s = b.shadow[off + j];
    if (!write || atomic) {
      if (s.written != b.block_gen) {
        return b.raise("initcheck", thread, pc,
                       "uninitialised shared read of " + std::to_string(bytes) + " bytes at " + hex(off));
      }
    }
    if (atomic) {
      s.written = b.block_gen;
      continue;
    }
    if (s.epoch != b.epoch) {
      s.epoch = b.epoch;
      s.writer = -1;
      s.reader = -1;
    }
    const int t = (int)thread;
    if (s.writer >= 0 && s.writer != t) {
      return b.raise("racecheck", thread, pc,
                     std::string("shared ") + (write ? "write" : "read") + " at " + hex(off + j) +
                         " races with a write by thread " + b.thread_name((unsigned)s.writer) +
                         " since the last barrier");
    }
    if (write) {
      if (s.reader == -2 || (s.reader >= 0 && s.reader != t)) {
        std::string other = s.reader >= 0 ? "thread " + b.thread_name((unsigned)s.reader) : "several threads";
        return b.raise("racecheck", thread, pc,
                       "shared write at " + hex(off + j) + " races with a read by " + other +
                           " since the last barrier");
      }
      s.writer = t;
      s.written = b.block_gen;
    } else if (s.reader == -1) {
      s.reader = t;
    } else if (s.reader != t) {
      s.reader = -2;
    }
  }
  return true;
}

// The new value of a word: old combined with v (for cas: v the value compared, swap the one stored).
template <class U>
U atomic_apply(AtomOp op, U old, U v, U swap, bool is_signed, bool is_float) {
  switch (op) {
    case AtomOp::Add:
      if (is_float) {
        if constexpr (sizeof(U) == 4) {
          float a, x;
          std::memcpy(&a, &old, 4);
          std::memcpy(&x, &v, 4);
          a += x;
          U r;
          std::memcpy(&r, &a, 4);
          return r;
        }
      }
      return (U)(old + v);
    case AtomOp::Inc: return old >= v ? 0 : (U)(old + 1);
    case AtomOp::Dec: return (old == 0 || old > v) ? v : (U)(old - 1);
    case AtomOp::And: return old & v;
    case AtomOp::Or: return old | v;
    case AtomOp::Xor: return old ^ v;
    case AtomOp::Min: return is_signed ? ((lane::Sg<U>)v < (lane::Sg<U>)old ? v : old) : (v < old ? v : old);
    case AtomOp::Max: return is_signed ? ((lane::Sg<U>)v > (lane::Sg<U>)old ? v : old) : (v > old ? v : old);
    case AtomOp::Exch: return v;
    case AtomOp::Cas: return old == v ? swap : old;
  }
  return old;
}

template <class U>
U atomic_rmw(std::uint8_t* p, bool shared, AtomOp op, U v, U swap, bool is_signed, bool is_float) {
  if (shared) {  // a block runs on one host thread
    U old;
    std::memcpy(&old, p, sizeof(U));
    U r = atomic_apply<U>(op, old, v, swap, is_signed, is_float);
    std::memcpy(p, &r, sizeof(U));
    return old;
  }
  U* q = reinterpret_cast<U*>(p);
  U old = __atomic_load_n(q, __ATOMIC_RELAXED);
  for (;;) {
    U r = atomic_apply<U>(op, old, v, swap, is_signed, is_float);
    if (__atomic_compare_exchange_n(q, &old, r, true, __ATOMIC_SEQ_CST, __ATOMIC_RELAXED)) return old;
  }
}

// The common case of a global or const access, checked for the warp at once: the lanes'
// span (when dense) lies in one allocation (or module variable) and, when read, is initialised;
// contiguous stores mark the span written. False: check lane by lane (and find the fault).
bool warp_checked(Block& b, const Inst& in, const std::uint64_t* base, std::uint32_t mask, std::size_t bytes,
                  bool write, bool reads) {
  if (in.space != Space::Global && in.space != Space::Const) return false;
  std::uint64_t lo = ~0ull, hi = 0;
  bool contiguous = true;
  std::uint64_t next = 0;
  for (std::uint32_t mm = mask; mm; mm &= mm - 1) {
    std::uint64_t addr = base[__builtin_ctz(mm)] + (std::uint64_t)in.imm;
    if (addr % bytes) return false;
    if (lo != ~0ull && addr != next) contiguous = false;
    next = addr + bytes;
    lo = std::min(lo, addr);
    hi = std::max(hi, addr + bytes);
  }
  if (hi <= lo) return false;
  const std::size_t span = hi - lo;
  if (span > 64 * bytes) return false;  // scattered lanes: the span's shadow would cost more than the lanes'

  bool is_const = false;
  const bool own = b.module->own_global(lo, span, &is_const);
  if (in.space == Space::Const) return own && is_const && !write;
  if (own) return !(write && is_const);
  if (!b.memory->accessible(lo, span)) return false;
  if (reads && !b.memory->initialised(lo, span)) return false;
  if (write) {
    if (!contiguous) return false;
    b.memory->mark_written(lo, span);
  }
  return true;
}

}  // namespace

bool exec_memory(Block& b, Warp& w, const Inst& in, std::uint32_t mask, std::uint32_t pc) {
  std::uint64_t* R = w.regs;
  const std::uint64_t* base = R + (std::size_t)in.a * 32;
  const std::size_t bytes = (std::size_t)in.size * in.vec;
  const bool write = in.op != Op::LD;
  const bool atomic = in.op == Op::ATOM || in.op == Op::RED;
  // Atomics of a warp's lanes take effect in a seeded order.
  unsigned rotate = atomic ? (unsigned)(mix64(b.order_state++ ^ pc) & 31) : 0;
  std::uint32_t order = rotate ? (mask >> rotate) | (mask << (32 - rotate)) : mask;
  const bool checked = warp_checked(b, in, base, mask, bytes, write, !write || atomic);
  for (std::uint32_t mm = order; mm; mm &= mm - 1) {
    unsigned l = ((unsigned)__builtin_ctz(mm) + rotate) & 31;
    unsigned thread = w.index * 32 + l;
    std::uint64_t addr = base[l] + (std::uint64_t)in.imm;
    Target t;
    if (!resolve(b, in, thread, pc, addr, bytes, write, !write || atomic, checked, &t)) return false;
    if (t.space == Space::Shared && !check_shared(b, thread, pc, t.offset, bytes, write, atomic)) return false;
    if (in.op == Op::LD) {
      const std::uint64_t rmask = ~0ull >> (64 - 8 * in.size2);
      for (unsigned i = 0; i < in.vec; i++) {
        std::uint64_t v = load_bytes(t.ptr + (std::size_t)i * in.size, in.size);
        if (in.flags & kSigned) v = (std::uint64_t)lane::sext(v, in.size);
        R[(std::size_t)in.v[i] * 32 + l] = v & rmask;
      }
    } else if (in.op == Op::ST) {
      for (unsigned i = 0; i < in.vec; i++) {
        store_bytes(t.ptr + (std::size_t)i * in.size, R[(std::size_t)in.v[i] * 32 + l], in.size);
      }
    } else {
      const AtomOp op = (AtomOp)in.mode;
      const bool sg = in.flags & kSigned, fl = in.flags & kFloat, sh = t.space == Space::Shared;
      std::uint64_t v = R[(std::size_t)in.b * 32 + l];
      std::uint64_t swap = in.c == kNoSlot ? 0 : R[(std::size_t)in.c * 32 + l];
      std::uint64_t old;
      if (in.size == 4)
        old = atomic_rmw<std::uint32_t>(t.ptr, sh, op, (std::uint32_t)v, (std::uint32_t)swap, sg, fl);
      else
        old = atomic_rmw<std::uint64_t>(t.ptr, sh, op, v, swap, sg, fl);
      if (in.op == Op::ATOM) R[(std::size_t)in.d * 32 + l] = old;
    }
  }
  return true;
}

}  // namespace emu
