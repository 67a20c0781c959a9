// The one reader of decimal integers in text the program is given: settings,
// checkpoint lines, command-line arguments and lock files. Each caller states
// what a value beyond int and text after the digits mean for it.
#pragma once

// What a value beyond int does: held at the nearest limit, or not read at all.
enum class int_overflow { clamp, refuse };

// What may follow the digits: anything (left for the caller), or nothing.
enum class int_rest { ignore, refuse };

// A signed decimal integer as "%d" reads it: leading white space skipped, an
// optional sign, at least one digit. False when there is none or `overflow` or
// `rest` refuses the text; then *value is untouched. When `end` is given it is
// set past the digits on success.
bool scan_int(const char* text, int* value, int_overflow overflow, int_rest rest, const char** end = nullptr);
