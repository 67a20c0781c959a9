// The known name nearest to a mistyped one, for messages that say what was
// probably meant (a vorn.ini key, a kernel name).
#pragma once

#include <string>

// The name of `names` (n of them, n >= 1) with the fewest single-character
// insertions, deletions and substitutions from `word`, letter case aside;
// the first of equals.
const char* nearest_name(const std::string& word, const char* const* names, size_t n);
