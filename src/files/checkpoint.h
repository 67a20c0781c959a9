// Checkpoint files M<p>.ckp / F<n>.ckp: one line naming the range, the last
// finished class and the factors found so far, with a CRC-32, so that an
// interrupted bit level resumes after its last finished class.
#pragma once

#include <cstdint>

// Saves the state of a bit level; on failure a warning, and any earlier
// checkpoint stays as it was.
void checkpoint_write(int fermat, unsigned exponent, int bit_min, int bit_max_stage, uint64_t k_min_limit,
                      uint64_t k_max_limit, int last_class, int factors);

// 1 when a valid checkpoint for exactly this range exists (outputs set), else 0.
int checkpoint_read(int fermat, unsigned exponent, int bit_min, int bit_max_stage, uint64_t k_min_limit,
                    uint64_t k_max_limit, int nocheck, int* last_class, int* factors);

// Removes the checkpoint; a warning unless it removed it or there was none.
void checkpoint_delete(int fermat, unsigned exponent);

// CRC-32, polynomial 0x04C11DB7, register from 0, most significant bit first,
// no reflection, no final inversion ("abc" gives 0x2C17398C).
uint32_t checkpoint_checksum(const char* text, int length);
