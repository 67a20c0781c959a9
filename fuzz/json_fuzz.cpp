// The lines of results.jsonl from arbitrary identifiers, keys and numbers:
// every line is JSON (a strict parser that checks UTF-8), its checksum is the
// CRC-32 of its bytes before ',"checksum":', and well-formed UTF-8 comes back
// unchanged.
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>

#include "fuzz_files.h"
#include "report/results_json.h"
#include "run/mystuff.h"

namespace {

// Turns the input into a run state and a factor list, has results_json_line write them as one
// line, and reads that line back. The first eight bytes supply the numbers, and the rest is cut at
// 0x01 bytes into four text fields. The line is parsed before anything else is compared, because
// the checksum and the identifiers are looked up in the parsed object. The parser also judges
// beforehand whether a field was well formed and so must return unchanged.
bool well_formed_utf8(const std::string& s) {
  try {
    (void)nlohmann::json::parse("\"" + s + "\"");
  } catch (const nlohmann::json::exception&) {
    return false;
  }
  return true;
}

// Keeps the text up to its first zero byte and cuts it to size - 1 bytes; the cut can split a
// multi-byte character, leaving a field that is not valid UTF-8.
void copy_field(char* field, size_t size, const std::string& text) {
  std::snprintf(field, size, "%s", text.substr(0, text.find('\0')).c_str());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 8) return 0;
  static mystuff_t m;
  mystuff_init(&m);
  m.stage.fermat = data[0] & 1;
  m.stage.exponent = data[1];
  m.stage.bit_min = data[2];
  m.stage.bit_max = data[2] + 1;
  m.classes_done = data[3] * 4;
  std::string rest;
  std::string pieces[4];
  std::string text(reinterpret_cast<const char*>(data) + 8, size - 8);
  for (std::string& piece : pieces) {
    piece = fuzz_cut(reinterpret_cast<const uint8_t*>(text.data()), text.size(), 1, &rest);
    text = rest;
  }
  copy_field(m.kernel_name, sizeof m.kernel_name, pieces[0]);
  copy_field(m.assignment_key, sizeof m.assignment_key, pieces[1]);
  copy_field(m.settings.v5_user_id, sizeof m.settings.v5_user_id, pieces[2]);
  copy_field(m.settings.computer_id, sizeof m.settings.computer_id, pieces[3]);
  json_factor_t factors[3] = {{"87054709261955177", 0}, {std::to_string(data[4]), data[5] % 40}, {"641", 5}};
  // Gives 0 to 3, so the count stays within the three entries of factors and an empty list occurs
  // too.
  const size_t listed = data[6] % 4;
  // The cast makes the last product 64 bits wide: a byte of 255 gives 8812800000, too large for an
  // int.
  const std::string line = results_json_line(&m, data[4] * 4620ull, data[5] * 99991ull, data[7] % 20, factors, listed,
                                             (int64_t)data[7] * 86400 * 400);
  fuzz_check(!line.empty() && line.back() == '\n' && line.find('\n') == line.size() - 1, "one line");
  nlohmann::json j;
  try {
    j = nlohmann::json::parse(line);
  } catch (const nlohmann::json::exception& e) {
    std::fprintf(stderr, "%s\n%s", e.what(), line.c_str());
    fuzz_check(false, "the line is JSON");
  }
  // The position found is also the number of bytes the CRC covers.
  const size_t at = line.rfind(",\"checksum\":\"");
  fuzz_check(at != std::string::npos, "a checksum");
  char expected[16];
  std::snprintf(expected, sizeof expected, "%08lX",
                (unsigned long)crc32(crc32(0L, Z_NULL, 0), (const Bytef*)line.data(), (uInt)at));
  fuzz_check(j["checksum"] == expected, "the checksum is the CRC-32 of the bytes before it");
  const struct {
    const char* member;
    const char* field;
  } strings[] = {{"user", m.settings.v5_user_id},
                 {"computer", m.settings.computer_id},
                 {"assignment_key", m.assignment_key}};
  for (const auto& s : strings) {
    if (s.field[0] == '\0') continue;
    fuzz_check(j.contains(s.member), "a set identifier is written");
    // Quotes and backslashes are left out because well_formed_utf8 pastes the field unescaped
    // between quotes, where they would be read as syntax.
    if (well_formed_utf8(s.field) && std::strpbrk(s.field, "\"\\") == nullptr) {
      bool plain = true;
      // Without the cast, bytes from 0x80 up would be negative where char is signed and would fail
      // the test for control characters.
      for (const char* c = s.field; *c; c++) plain = plain && (unsigned char)*c >= 0x20 && *c != 0x7F;
      if (plain) fuzz_check(j[s.member] == s.field, "well-formed UTF-8 comes back unchanged");
    }
  }
  return 0;
}
