// Building the lines of results.jsonl. The checksum covers the bytes from the
// line's first byte up to, not including, the ',"checksum":' that introduces
// it, written as 8 upper-case hex digits.
#include "report/results_json.h"

#include <zlib.h>

#include <cinttypes>
#include <cstdio>
#include <ctime>

namespace {

// Length of the well-formed UTF-8 sequence at s (2 ... 4), 0 when there is
// none: no overlong form, no surrogate (U+D800 ... U+DFFF), nothing past U+10FFFF.
size_t utf8_length(const unsigned char* s, size_t left) {
  const unsigned char c = s[0];
  // The allowed range of the second byte depends on the first; the rest are 80 ... BF.
  unsigned char low = 0x80, high = 0xBF;
  size_t n;
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    if (c == 0xE0) low = 0xA0;
    if (c == 0xED) high = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    if (c == 0xF0) low = 0x90;
    if (c == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (n > left || s[1] < low || s[1] > high) return 0;
  for (size_t i = 2; i < n; i++)
    if ((s[i] & 0xC0) != 0x80) return 0;
  return n;
}

}  // namespace

std::string json_string(const std::string& text) {
  std::string out = "\"";
  // Read as unsigned bytes: where char is signed, a byte such as 0xC3 would be negative and fail
  // the tests against 0x80 and 0x20.
  const unsigned char* s = (const unsigned char*)text.data();
  for (size_t i = 0; i < text.size(); i++) {
    const unsigned char c = s[i];
    if (c == '"' || c == '\\') {
      out += '\\';
      out += (char)c;
    } else if (c >= 0x20 && c < 0x7F) {
      out += (char)c;
    } else {
      // Well-formed UTF-8 passes; control characters and every other byte become
      // \u00XX of the byte, so that the line parses and the byte can still be told.
      const size_t n = c >= 0x80 ? utf8_length(s + i, text.size() - i) : 0;
      if (n > 0) {
        out.append((const char*)s + i, n);
        // The loop's own i++ steps over the last byte of the sequence, hence n - 1.
        i += n - 1;
      } else {
        char escaped[8];
        std::snprintf(escaped, sizeof(escaped), "\\u%04X", (unsigned)c);
        out += escaped;
      }
    }
  }
  return out + "\"";
}

std::string results_json_line(const mystuff_t* m, uint64_t k_from, uint64_t k_to, int factor_count,
                              const json_factor_t* factors, size_t listed, int64_t unix_time,
                              const json_run_facts_t* facts) {
  char text[512];
  std::string line = "{\"program\":{\"name\":\"vorn\",\"version\":\"" VORN_VERSION "\",\"kernel\":" +
                     json_string(m->kernel_name) + "},";
  std::snprintf(text, sizeof(text),
                "\"worktype\":\"%s\",\"exponent\":%u,\"k_min\":%" PRIu64 ",\"k_max\":%" PRIu64
                ",\"bit_min\":%d,\"bit_max\":%d,\"range_complete\":%s,\"factors\":[",
                m->stage.fermat ? "F" : "MM", m->stage.exponent, k_from, k_to, m->stage.bit_min, m->stage.bit_max,
                m->classes_done >= NUM_CLASSES_NEEDED ? "true" : "false");
  line += text;
  for (size_t i = 0; i < listed; i++) {
    if (i > 0) line += ",";
    if (m->stage.fermat) {
      line += "{\"factor\":\"" + factors[i].digits + "\",\"m\":" + std::to_string(factors[i].fermat_m) + "}";
    } else {
      line += "\"" + factors[i].digits + "\"";
    }
  }
  line += "],\"factor_count\":" + std::to_string(factor_count);
  if (m->assignment_key[0] != '\0') line += ",\"assignment_key\":" + json_string(m->assignment_key);
  if (m->settings.v5_user_id[0] != '\0') line += ",\"user\":" + json_string(m->settings.v5_user_id);
  if (m->settings.computer_id[0] != '\0') line += ",\"computer\":" + json_string(m->settings.computer_id);
  struct tm utc;
  if (facts != nullptr) {
    if (m->settings.computer_id[0] == '\0' && !facts->host.empty()) line += ",\"host\":" + json_string(facts->host);
    line += ",\"device\":" + json_string(facts->device);
    line += ",\"build\":" + json_string(facts->build);
    const time_t start = (time_t)facts->stage_start;
    gmtime_r(&start, &utc);
    std::strftime(text, sizeof(text), ",\"stage_start\":\"%Y-%m-%dT%H:%M:%SZ\"", &utc);
    line += text;
    std::snprintf(text, sizeof(text), ",\"elapsed_seconds\":%.3f,\"resumed\":%s,\"nocheck\":%s,\"test_mode\":%s",
                  facts->elapsed < 0 ? 0.0 : facts->elapsed, facts->resumed ? "true" : "false",
                  facts->nocheck ? "true" : "false", facts->test_mode ? "true" : "false");
    line += text;
  }
  const time_t t = (time_t)unix_time;
  gmtime_r(&t, &utc);
  std::strftime(text, sizeof(text), ",\"timestamp\":\"%Y-%m-%dT%H:%M:%SZ\"", &utc);
  line += text;
  const uLong crc = crc32(crc32(0L, Z_NULL, 0), (const Bytef*)line.data(), (uInt)line.size());
  std::snprintf(text, sizeof(text), ",\"checksum\":\"%08lX\"}\n", (unsigned long)crc);
  return line + text;
}
