// A region of code compiled for an instruction set: the engines' logic over their lane
// operations is included inside one, so that every function that passes the operations'
// vectors has their target. Without it a function the compiler leaves out of line (as at
// -O1 with the sanitizers) would pass the vectors to the operations in another ABI.
// Only templates of the engine belong inside: a plain inline function there would be
// compiled for the instructions in this file and shared with others that are not.
#pragma once

#define VORN_PRAGMA(x) _Pragma(#x)
#if defined(__clang__)
#define VORN_TARGET_REGION_BEGIN(isa) \
  VORN_PRAGMA(clang attribute push(__attribute__((target(isa))), apply_to = function))
#define VORN_TARGET_REGION_END VORN_PRAGMA(clang attribute pop)
#else
#define VORN_TARGET_REGION_BEGIN(isa) VORN_PRAGMA(GCC push_options) VORN_PRAGMA(GCC target(isa))
#define VORN_TARGET_REGION_END VORN_PRAGMA(GCC pop_options)
#endif
