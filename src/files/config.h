// The configuration file vorn.ini: key=value lookups and the reading of every
// setting into the run-state record, with the "Runtime options" report.
#pragma once

#include "mystuff.h"

// The configuration file, in the working directory.
inline constexpr const char* kIniFile = "vorn.ini";
// WorkFile as every reader takes it: read with this size (so at most 49
// characters), and this name when vorn.ini has none.
inline constexpr unsigned kWorkFileReadSize = 50;
inline constexpr const char* kDefaultWorkFile = "worktodo.txt";

// Reads all settings from vorn.ini into the record; bad or missing values fall
// back to defaults or limits with a warning. Always 0.
int read_config(mystuff_t* mystuff);

// The first line "key=<integer>" of the file. 0 when found, 1 otherwise.
int my_read_int(const char* file_name, const char* key, int* value);

// The first line "key=<text>" with a non-empty text, without its line feed and
// cut to size - 1 characters. 0 when found, 1 otherwise (buffer untouched).
int my_read_string(const char* file_name, const char* key, char* buffer, unsigned size);

// Reads DisabledKernels (no key: none) into mystuff->disabled_kernels and, at
// verbosity >= 1, prints its line of the "Runtime options" block.
void read_disabled_kernels(const char* file_name, mystuff_t* mystuff);
