// The configuration file vorn.ini: key=value lookups and the reading of every
// setting into the run-state record, with the "Runtime options" report.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "files/settings.h"
#include "sieve/sieve_record.h"

// The configuration file, in the working directory.
inline constexpr const char* kIniFile = "vorn.ini";
// WorkFile's name when vorn.ini has none.
inline constexpr const char* kDefaultWorkFile = "worktodo.txt";

// Every key vorn.ini may hold; a line that sets any other is reported, naming
// the nearest of these. A new setting adds its key here.
extern const char* const kConfigKeys[];
extern const size_t kConfigKeyCount;

// Reads all settings from vorn.ini into `settings` and the sieve's into `sieve`,
// with the "Runtime options" block at verbosity >= 1; bad or missing values fall
// back to defaults or limits with a warning. First warns once about each
// unknown key. 0, or 1 after an ERROR for a setting vorn must not guess at (a
// DisabledKernels name that is no kernel, a WorkFile path too long to be taken
// as written): the run must not start.
int read_config(settings_t* settings, sieve_t* sieve, int verbosity);

// The first line "key=<integer>" of the file. 0 when found, 1 otherwise.
int config_read_int(const char* file_name, const char* key, int* value);

// The first line "key=<text>" with a non-empty text, without its line feed and
// cut to size - 1 characters. 0 when found, 1 otherwise (buffer untouched).
int config_read_string(const char* file_name, const char* key, char* buffer, unsigned size);

// As config_read_string, the text whole however long it is.
int config_read_text(const char* file_name, const char* key, std::string* value);

// WorkFile as every reader takes it (the run and the split): the path whole,
// the default when vorn.ini has none (with a WARNING when `warn`). 0 when set;
// 1 after an ERROR when the path does not fit the system's limit (`size`, the
// terminating null included), so that no shorter path is ever opened instead.
int read_work_file_setting(char* work_file, size_t size, bool warn);

// Reads DisabledKernels (no key: none) into mystuff->settings.disabled_kernels and, at
// verbosity >= 1, prints its line of the "Runtime options" block. False after
// an ERROR for a name that is no kernel, which names the nearest kernel.
bool read_disabled_kernels(const char* file_name, uint64_t* disabled_kernels, int verbosity);

// Warns once per key of `file_name` that is not in kConfigKeys: a line that
// starts with a name (letters, digits, '_') and then, after any blanks, '='.
void warn_unknown_keys(const char* file_name);
