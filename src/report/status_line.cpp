// Expands the progress template (%C class, %c classes done, %p percent, %t class
// time, %e estimate, %E the stage's and %A the work file's time left, %S the
// stage's place, %n/%r raw candidates and rate, %s sieve primes, %d/%T date
// and time, %U/%H identifiers, %M exponent, %l/%u bit levels) and prints it.
#include "report/status_line.h"

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "report/eta.h"

namespace {

constexpr int kLinesBetweenHeaders = 20;
constexpr int kFormatLimit = 250;  // positions 0..249 of the template are read
constexpr size_t kFlushAt = 200;

// The line is written out in pieces of a little over 200 characters so that a
// line of any length comes out whole; no single piece exceeds the buffer.
struct line_buffer {
  char text[512];
  size_t len;
};

// The text is written by its length and has no terminator. This only hands it to stdio;
// print_status_line flushes stdout at the end.
void flush_buffer(line_buffer* b) {
  if (b->len > 0) std::fwrite(b->text, 1, b->len, stdout);
  b->len = 0;
}

void append(line_buffer* b, const char* s) {
  for (; *s; s++) {
    b->text[b->len++] = *s;
    // The test follows every character, so len is back to 0 once it reaches 201 and the index
    // stays far below the 512 bytes.
    if (b->len > kFlushAt) flush_buffer(b);
  }
}

void append_format(line_buffer* b, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

void append_format(line_buffer* b, const char* fmt, ...) {
  // A piece longer than 127 characters would be cut, so text of unknown length goes through append
  // or carries a precision, as %.50s does.
  char piece[128];
  va_list args;
  va_start(args, fmt);
  std::vsnprintf(piece, sizeof piece, fmt, args);
  va_end(args);
  append(b, piece);
}

void append_duration(line_buffer* b, uint64_t ms) {
  const double s = (double)ms / 1000.0;
  // Decimals are given up as the time grows, to hold the column near six characters: 12345 ms
  // gives "12.345", 123456 ms "123.46" and 1234567 ms "1234.6".
  if (ms <= 99999)
    append_format(b, "%6.3f", s);
  else if (ms <= 999999)
    append_format(b, "%6.2f", s);
  else if (ms <= 9999999)
    append_format(b, "%6.1f", s);
  else
    append_format(b, "%6.0f", s);
}

// A time left in the estimate's widths; "  n.a." when there is none.
void append_time_left(line_buffer* b, int64_t ms) { append(b, ms < 0 ? "  n.a." : eta_short(ms).c_str()); }

// %e: the last class's time for every class left, only for classes above 250 ms.
void append_estimate(line_buffer* b, uint64_t ms, int classes_done) {
  if (ms <= 250) {
    append(b, "  n.a.");
    return;
  }
  if (classes_done > NUM_CLASSES_NEEDED) classes_done = NUM_CLASSES_NEEDED;
  if (classes_done < 0) classes_done = 0;
  append_time_left(b, (int64_t)(ms * (uint64_t)(NUM_CLASSES_NEEDED - classes_done)));
}

void append_raw_candidates(line_buffer* b, int per_block, int blocks) {
  // The cast makes this a product of doubles, so it cannot overflow an int.
  const double raw = (double)per_block * blocks;
  // Dividing the limit avoids the int product, and the first test keeps the divisor from being
  // zero. At 2048 per block the change to G comes at 488282 blocks.
  if (per_block > 0 && blocks > 1000000000 / per_block)
    append_format(b, "%6.2fG", raw / 1e9);
  else
    append_format(b, "%6.2fM", raw / 1e6);
}

}  // namespace

void print_status_line(mystuff_t* mystuff) {
  if (mystuff->header_countdown <= 0) {
    std::printf("%.*s\n", (int)strnlen(mystuff->settings.progress_header, sizeof mystuff->settings.progress_header),
                mystuff->settings.progress_header);
    mystuff->header_countdown = kLinesBetweenHeaders;
  }
  if (mystuff->settings.print_mode == 0) mystuff->header_countdown--;

  const uint64_t ms = mystuff->class_ms == 0 ? 1 : mystuff->class_ms;
  const char* fmt = mystuff->settings.progress_format;
  line_buffer b;
  b.len = 0;
  bool have_time = false;
  struct tm now {};

  for (int i = 0; i < kFormatLimit && fmt[i] != '\0'; i++) {
    if (fmt[i] != '%') {
      const char one[2] = {fmt[i], '\0'};
      append(&b, one);
      continue;
    }
    const char c = fmt[i + 1];
    if (c == '\0') {  // a trailing percent sign
      append(&b, "%%");
      break;
    }
    i++;
    if ((c == 'd' || c == 'T') && !have_time) {
      time_t t = time(nullptr);
      localtime_r(&t, &now);
      have_time = true;
    }
    char stamp[32];
    switch (c) {
      case 'C': append_format(&b, "%4d", mystuff->current_class); break;
      case 'c': append_format(&b, "%3d", mystuff->classes_done); break;
      case 'p': append_format(&b, "%5.1f", mystuff->classes_done * 100 / (double)NUM_CLASSES_NEEDED); break;
      case 't': append_duration(&b, ms); break;
      case 'e': append_estimate(&b, ms, mystuff->classes_done); break;
      case 'E': append_time_left(&b, eta_stage_ms(mystuff)); break;
      case 'A': append_time_left(&b, eta_file_ms(mystuff)); break;
      case 'S': append_format(&b, "%d/%d", mystuff->progress.stage_number, mystuff->progress.stage_count); break;
      case 'n': append_raw_candidates(&b, mystuff->sieve.processing_size, mystuff->blocks_launched); break;
      case 'r':
        append_format(&b, "%6.2f",
                      (double)mystuff->sieve.processing_size * mystuff->blocks_launched / ((double)ms * 1000.0));
        break;
      case 's': append_format(&b, "%7d", mystuff->sieve.primes - 1); break;
      case 'g': append(&b, "  n.a. "); break;
      case 'W': append(&b, " n.a."); break;
      case 'w': append(&b, "(n.a.)"); break;
      case 'd':
        strftime(stamp, sizeof stamp, "%b %d", &now);
        append(&b, stamp);
        break;
      case 'T':
        strftime(stamp, sizeof stamp, "%H:%M", &now);
        append(&b, stamp);
        break;
      case 'U': append_format(&b, "%.50s", mystuff->settings.v5_user_id); break;
      case 'H': append_format(&b, "%.50s", mystuff->settings.computer_id); break;
      case 'M': append_format(&b, "%-10u", mystuff->stage.exponent); break;
      case 'l': append_format(&b, "%2d", mystuff->stage.bit_min); break;
      case 'u': append_format(&b, "%2d", mystuff->stage.bit_max); break;
      case '%': append(&b, "%"); break;
      default: append(&b, "%%"); break;
    }
  }
  append(&b, mystuff->settings.print_mode == 0 ? "\n" : "\r");
  flush_buffer(&b);
  std::fflush(stdout);
}
