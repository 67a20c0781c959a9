// Line by line: the regular expressions see one PTX line at a time, which keeps
// std::regex's recursion short on megabytes of PTX.
#include "ptx_plant.h"

#include <cstdio>
#include <cstdlib>
#include <regex>
#include <vector>

namespace emu {
namespace {

// Turns the environment's text into checked plants and applies a plant to PTX.
// plants_of_environment hands each non-empty line to parse_plant, which ends the process through
// refuse if the line is malformed; apply_plant then copies the PTX line by line, rewriting matches
// inside the chosen kernels.
[[noreturn]] void refuse(const char* text, const char* why) {
  std::fprintf(stderr, "vorn-emu: VORN_EMU_PLANT=%s: %s\n", text, why);
  std::exit(1);
}

std::string unescape_newlines(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); i++) {
    if (s[i] == '\\' && i + 1 < s.size() && s[i + 1] == 'n') {
      out += '\n';
      i++;
    } else {
      out += s[i];
    }
  }
  return out;
}

Plant parse_plant(const std::string& text) {
  std::vector<std::string> parts(1);
  for (const char c : text) {
    if (c == '|')
      parts.emplace_back();
    else
      parts.back() += c;
  }
  // Every '|' separates, so MATCH cannot hold an alternation: "k|a|b|r|all" gives five parts and
  // is refused. An empty REPLACEMENT is accepted and deletes the matched text.
  if (parts.size() != 4 || parts[0].empty() || parts[1].empty() || (parts[3] != "first" && parts[3] != "all"))
    refuse(text.c_str(), "expected KERNEL|MATCH|REPLACEMENT|first or ...|all");
  try {
    // Compiled only to test it, so that apply_plant can compile the same text later without
    // handling an error.
    std::regex check(parts[1]);
  } catch (const std::regex_error&) {
    refuse(text.c_str(), "MATCH is no regular expression");
  }
  return Plant{parts[0], parts[1], unescape_newlines(parts[2]), parts[3] == "all"};
}

}  // namespace

std::vector<Plant> plants_of_environment() {
  std::vector<Plant> plants;
  const char* text = std::getenv("VORN_EMU_PLANT");
  if (!text) return plants;
  std::string line;
  for (const char* c = text;; c++) {
    if (*c == '\n' || *c == '\0') {
      if (!line.empty()) plants.push_back(parse_plant(line));
      line.clear();
      if (!*c) break;
    } else {
      line += *c;
    }
  }
  return plants;
}

int apply_plant(const Plant& plant, std::string* text) {
  const std::regex match(plant.match);
  std::string out;
  out.reserve(text->size() + 64);
  // Changes only at a line with ".entry ", so everything up to the next such line counts as part
  // of that kernel.
  bool in_kernel = false;
  int changed = 0;
  std::size_t at = 0;
  while (at < text->size()) {
    std::size_t end = text->find('\n', at);
    if (end == std::string::npos) end = text->size();
    std::string line = text->substr(at, end - at);
    if (line.find(".entry ") != std::string::npos)
      in_kernel = plant.kernel == "*" || line.find(plant.kernel) != std::string::npos;
    // Without all, the count covers the whole text, not each kernel: one changed line ends the
    // rewriting.
    if (in_kernel && (plant.all || changed == 0) && std::regex_search(line, match)) {
      line = std::regex_replace(line, match, plant.replacement, std::regex_constants::format_first_only);
      changed++;
    }
    out += line;
    if (end < text->size()) out += '\n';
    at = end + 1;
  }
  *text = std::move(out);
  return changed;
}

}  // namespace emu
