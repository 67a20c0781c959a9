// Edit distance over the names of a short list.
#include "files/nearest_name.h"

#include <algorithm>
#include <cctype>
#include <vector>

namespace {

// Keeps a single row of the distance table: after pass i, row[j] is the distance between the first
// i characters of a and the first j of b.
size_t edit_distance(const std::string& a, const std::string& b) {
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); j++) row[j] = j;
  for (size_t i = 1; i <= a.size(); i++) {
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); j++) {
      const size_t above = row[j];
      const bool same = std::tolower((unsigned char)a[i - 1]) == std::tolower((unsigned char)b[j - 1]);
      // On the right, row[j] is still the previous pass's value and row[j - 1] already this one's;
      // "Cat" against "cut" ends at 1.
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (same ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

}  // namespace

const char* nearest_name(const std::string& word, const char* const* names, size_t n) {
  const char* best = names[0];
  size_t best_distance = edit_distance(word, names[0]);
  for (size_t i = 1; i < n; i++) {
    const size_t d = edit_distance(word, names[i]);
    // Strictly less, so a later name at the same distance does not displace an earlier one.
    if (d < best_distance) {
      best = names[i];
      best_distance = d;
    }
  }
  return best;
}
