// A choice of the host build that the environment or a test may force (the engines,
// the sieve's shape): tests run every choice the machine has this way.
#pragma once

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace vorn_cpu {

// The one of `choices` called `forced` that `usable` allows, into *out; false (and *out
// unchanged) when there is none.
template <class Choice, std::size_t N, class Name, class Usable>
bool find_choice(const char* forced, const Choice (&choices)[N], Name name, Usable usable, Choice* out) {
  for (Choice c : choices) {
    if (std::strcmp(forced, name(c)) == 0 && usable(c)) {
      *out = c;
      return true;
    }
  }
  return false;
}

// `variable` unset or empty keeps `fastest`; a usable name takes that choice; anything
// else keeps `fastest` with a warning that says what is accepted.
template <class Choice, std::size_t N, class Name, class Usable>
Choice forced_choice(const char* variable, const Choice (&choices)[N], Choice fastest, Name name, Usable usable,
                     const char* accepted) {
  const char* forced = std::getenv(variable);
  Choice c = fastest;
  if (forced == nullptr || *forced == '\0' || find_choice(forced, choices, name, usable, &c)) return c;
  std::fprintf(stderr, "WARNING: %s=%s is not %s, using %s\n", variable, forced, accepted, name(fastest));
  return fastest;
}

}  // namespace vorn_cpu
