// What the fuzz targets share: a private working directory (the readers open
// files by name), whole-file writes and reads, and the console sent to
// /dev/null so that the readers' messages do not slow the run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Makes and enters a fresh directory (in /dev/shm, else /tmp) once per process, and
// silences stdout.
void fuzz_enter_scratch_dir();

void fuzz_write(const char* name, const std::string& content);
std::string fuzz_read(const char* name);

// Aborts with `what` when `ok` is false: a property of the target failed.
void fuzz_check(bool ok, const char* what);

// The input cut at its first byte `separator` (removed): the front, the rest in *rest.
std::string fuzz_cut(const uint8_t* data, size_t size, uint8_t separator, std::string* rest);
