// The shared memory one block may use: 48 KiB, what every GPU vorn targets
// grants a block without opting in to more, and what the CPU layer grants too.
// Both builds see this one value; the factoring kernels size their lists by it.
#pragma once

constexpr unsigned int shared_bytes_per_block = 49152;
