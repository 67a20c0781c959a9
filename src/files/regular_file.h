// Opening files that vorn reads as data only when they are regular files: a
// FIFO would block the open, a device can be read forever and a directory reads
// as nothing, so each is refused at once, without blocking.
#pragma once

#include <cstdio>
#include <sys/types.h>

// Opens `path` (through symbolic links) for reading when it is a regular file.
// Null otherwise: errno from the open, or EINVAL for a file of another type.
FILE* open_regular_for_reading(const char* path);

// "a directory", "a FIFO", ... for messages; null for a regular file.
const char* file_type_name(mode_t mode);

// A UTF-8 byte order mark, which some editors put at the start of a text file.
inline constexpr char kUtf8Bom[] = "\xEF\xBB\xBF";

// At the start of `f`: reads past a UTF-8 byte order mark and returns true, or
// leaves the position at the start and returns false.
bool skip_utf8_bom(FILE* f);
