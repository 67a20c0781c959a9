// The layout of the result buffer (h_RES on the host, d_RES on the device):
// 100 32-bit words that every factoring kernel writes into, and that the
// per-class loop, the factor report and the host verification read.
#pragma once

// The factor count of the result buffer counts up to this value and then wraps.
#define RES_COUNT_LIMIT 10000

// The whole buffer, in words.
constexpr unsigned int RES_WORDS = 100;
// The word that counts the factors found in the class; the kernels count every
// one, stored or not.
constexpr unsigned int RES_COUNT = 0;
// The word that holds the length in words of every factor entry (the kernel's W).
constexpr unsigned int RES_ENTRY_WORDS = 1;
// Entry j occupies words RES_ENTRIES + j*n ... RES_ENTRIES + (j+1)*n - 1 and is
// stored only when j < RES_MAX_ENTRIES and it ends by RES_ENTRIES_END.
constexpr unsigned int RES_ENTRIES = 2;
constexpr unsigned int RES_ENTRIES_END = 80;
constexpr unsigned int RES_MAX_ENTRIES = 10;
// The check record of the last launch: its length n (0: none), then a tested
// candidate q and the kernel's 2^(2^e) mod q, n words each, up to the end.
constexpr unsigned int RES_CHECK = 80;
constexpr unsigned int RES_CHECK_Q = RES_CHECK + 1;

// The room of the check record: words RES_CHECK ... RES_WORDS - 1.
constexpr unsigned int CHECK_RECORD_WORDS = RES_WORDS - RES_CHECK;
