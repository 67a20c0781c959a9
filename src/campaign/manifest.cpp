// Writing and reading the split record vorn-split.txt (format in manifest.h).
#include "campaign/manifest.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <sstream>

#include "files/scan_int.h"

namespace {

// The int after `word` and a blank in t; a number beyond int is refused, not
// cut down to another value. *rest is set past the digits.
bool word_then_int(const char* t, const char* word, int* value, const char** rest) {
  const size_t n = std::strlen(word);
  // t[n] is read only after all n characters matched, so it is at worst the terminator; the blank
  // keeps "partsx 3" from passing as "parts".
  return std::strncmp(t, word, n) == 0 && t[n] == ' ' &&
         scan_int(t + n, value, int_overflow::refuse, int_rest::ignore, rest);
}

}  // namespace

std::string part_name(int part, int parts) {
  int width = 3;
  // The width comes from the total, so all names of one split have equal length: 999 parts give
  // part-001, 1000 give part-0001. Writer and reader must pass the same total.
  for (int n = parts; n >= 1000; n /= 10) width++;
  char name[32];
  std::snprintf(name, sizeof name, "part-%0*d", width, part);
  return name;
}

std::string manifest_text(const manifest_t& m) {
  std::string text = "# made by vorn -split: the original stages and the parts' k ranges\n";
  char line[160];
  std::snprintf(line, sizeof line, "vorn-split 1\nparts %d\n", m.parts);
  text += line;
  for (const manifest_stage_t& st : m.stages) {
    const split_stage_t& s = st.stage;
    // The piece count goes ahead of the pieces because parse_manifest counts it down to know where
    // the next stage starts.
    std::snprintf(line, sizeof line, "stage %u %s %u %d %" PRIu64 " %" PRIu64 " %zu\n", st.line, s.fermat ? "F" : "MM",
                  s.exponent, s.bit_min, s.k_lo, s.k_hi, st.pieces.size());
    text += line;
    for (const split_piece_t& p : st.pieces) {
      std::snprintf(line, sizeof line, "piece %d %" PRIu64 " %" PRIu64 "\n", p.part, p.k_lo, p.k_hi);
      text += line;
    }
  }
  return text;
}

int parse_manifest(const std::string& text, manifest_t* m) {
  // A value of 0 also tells the loop below that the parts line is still to come, so it must be
  // cleared before reading. After a return of 1, m may be partly filled.
  m->parts = 0;
  m->stages.clear();
  std::istringstream in(text);
  std::string line;
  bool version = false;
  size_t pieces_left = 0;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    const char* t = line.c_str();
    const char* rest = nullptr;
    int n = 0;
    if (!version) {
      int v = 0;
      if (!word_then_int(t, "vorn-split", &v, &rest) || v != 1 || *rest != '\0') return 1;
      version = true;
    } else if (m->parts == 0) {
      if (!word_then_int(t, "parts", &m->parts, &rest) || m->parts < 1 || *rest != '\0') return 1;
    } else if (pieces_left == 0) {
      manifest_stage_t st{};
      char kind[4] = "";
      // %n does not count in sscanf's result, so 3 means that all fields were read and n is set.
      // kind has room for one character more than "MM", so "MMx" is refused below and not cut down
      // to "MM".
      if (std::sscanf(t, "stage %u %3s %u%n", &st.line, kind, &st.stage.exponent, &n) != 3 ||
          !scan_int(t + n, &st.stage.bit_min, int_overflow::refuse, int_rest::ignore, &rest) ||
          std::sscanf(rest, " %" SCNu64 " %" SCNu64 " %zu%n", &st.stage.k_lo, &st.stage.k_hi, &pieces_left, &n) != 3 ||
          rest[n] != '\0')
        return 1;
      if (std::strcmp(kind, "F") != 0 && std::strcmp(kind, "MM") != 0) return 1;
      st.stage.fermat = kind[0] == 'F' ? 1 : 0;
      m->stages.push_back(st);
    } else {
      split_piece_t p{};
      if (!word_then_int(t, "piece", &p.part, &rest) ||
          std::sscanf(rest, " %" SCNu64 " %" SCNu64 "%n", &p.k_lo, &p.k_hi, &n) != 2 || rest[n] != '\0')
        return 1;
      if (p.part < 1 || p.part > m->parts) return 1;
      m->stages.back().pieces.push_back(p);
      pieces_left--;
    }
  }
  // A text that ends inside a stage fails here: 3 announced pieces with only 2 piece lines leave
  // pieces_left at 1. A record without stages passes.
  return version && m->parts > 0 && pieces_left == 0 ? 0 : 1;
}
