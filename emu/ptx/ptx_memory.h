// The atomic operations in the order the decoder numbers them (Inst::mode).
#pragma once

namespace emu {

enum class AtomOp : unsigned char { Add, Inc, Dec, And, Or, Xor, Min, Max, Exch, Cas };

}  // namespace emu
