// Whether a factor that a results file reports divides the number it names,
// by the host's own exponentiation (the one the re-check of the kernels uses),
// so that a line typed or damaged by hand is never taken for a factor.
#pragma once

#include <string>

// True when `digits` (decimal digits only, q > 1) divides the number `name`
// names: "MM<p>" for 2^(2^p-1) - 1 (p from 5 to 1000) or "F<m>" for 2^(2^m) + 1
// (m from 5 to 1000). False for anything else, and for a q of more than 150 digits.
bool factor_divides(const std::string& name, const std::string& digits);
