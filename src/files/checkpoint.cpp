// Writing, reading and deleting checkpoint files. A write goes to a temporary
// file beside the checkpoint that is flushed to disk and then renamed over it,
// so a crash or a full disk never leaves a damaged checkpoint; a file that fails
// its check on reading is named in a warning and kept aside as <name>.bad.
#include "files/checkpoint.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include "files/atomic_file.h"
#include "files/scan_int.h"
#include "krange.h"
#include "mystuff.h"

namespace {

struct checkpoint_name_t {
  char file[40];
  char temp[48];
};

checkpoint_name_t checkpoint_name(int fermat, unsigned exponent) {
  checkpoint_name_t n;
  std::snprintf(n.file, sizeof(n.file), "%s%u.ckp", fermat ? "F" : "M", exponent);
  std::snprintf(n.temp, sizeof(n.temp), "%s.tmp", n.file);
  return n;
}

// Fields 1-7 and the colon: everything that depends only on the range.
int range_prefix(char* out, size_t size, int fermat, unsigned exponent, int bit_min, int bit_max_stage,
                 uint64_t k_min_limit, uint64_t k_max_limit) {
  uint64_t k_min, k_max;
  stage_k_range(fermat, exponent, bit_min, bit_max_stage, k_min_limit, k_max_limit, &k_min, &k_max);
  return std::snprintf(out, size, "%u %d %d %" PRIu64 " %" PRIu64 " %d %s:", exponent, bit_min, bit_max_stage, k_min,
                       k_max, CLASS_MODULUS, VORN_VERSION);
}

// The next number of the line; a count that does not fit is a damaged file.
bool read_count(const char** p, int* value) { return scan_int(*p, value, int_overflow::refuse, int_rest::ignore, p); }

// Writes of one checkpoint file that failed since the last one that worked;
// the third in a row gets a plain word about what is at stake.
int failed_writes = 0;
char failing_file[40];

void note_write(const char* file, bool ok) {
  if (ok || std::strcmp(file, failing_file) != 0) failed_writes = 0;
  if (ok) return;
  std::snprintf(failing_file, sizeof(failing_file), "%s", file);
  std::printf("WARNING, could not write checkpoint file \"%s\"\n", file);
  if (++failed_writes == 3) {
    std::printf(
        "WARNING: the checkpoint file \"%s\" could not be written three times in a row; if vorn stops now, "
        "all progress since the last checkpoint written is lost\n",
        file);
  }
}

// The most factors a stage can have counted after `last_class`: each class
// counts at most RES_COUNT_LIMIT of them, and no k gives more than one.
uint64_t possible_factors(int fermat, unsigned exponent, uint64_t k_lo, uint64_t k_hi, int last_class) {
  uint64_t classes = 0;
  for (int c = 0; c <= last_class && c < CLASS_MODULUS; c++) classes += class_needed(fermat, exponent, k_lo, c);
  const uint64_t by_classes = classes * RES_COUNT_LIMIT;
  const uint64_t by_k = k_hi >= k_lo ? k_hi - k_lo + 1 : 0;
  return by_classes < by_k ? by_classes : by_k;
}

// Why a file does not start with the range prefix `expected` of this stage.
std::string why_not_this_range(const char* text, size_t length, const char* expected, size_t prefix) {
  unsigned e;
  int b0, b1, classes, chars = 0;
  unsigned long long k0, k1;
  char version[16];
  if (length > 99 ||
      std::sscanf(text, "%u %d %d %llu %llu %d %15[^: ]:%n", &e, &b0, &b1, &k0, &k1, &classes, version, &chars) != 7 ||
      chars == 0)
    return "it is not a checkpoint file";
  if (classes != CLASS_MODULUS) return "it is not a checkpoint file of this program";
  if (std::strcmp(version, VORN_VERSION) != 0) return std::string("it was written by version ") + version;
  if ((size_t)chars != prefix || std::memcmp(text, expected, prefix) != 0)
    return "it belongs to another bit level or k range";
  return "it is not a checkpoint file";
}

// A file that fails its check is kept for reading by hand, so that the
// checkpoint written next does not destroy it.
void set_aside(const checkpoint_name_t& name, const std::string& reason) {
  char bad[sizeof(name.file) + 4];
  std::snprintf(bad, sizeof(bad), "%s.bad", name.file);
  if (std::rename(name.file, bad) == 0) {
    std::printf("WARNING: ignoring the checkpoint file \"%s\": %s; kept as \"%s\"\n", name.file, reason.c_str(), bad);
  } else {
    std::printf("WARNING: ignoring the checkpoint file \"%s\": %s; can't keep it as \"%s\": %s\n", name.file,
                reason.c_str(), bad, std::strerror(errno));
  }
}

}  // namespace

uint32_t checkpoint_checksum(const char* text, int length) {
  uint32_t crc = 0;
  for (int i = 0; i < length; i++) {
    const unsigned char c = (unsigned char)text[i];
    for (int bit = 7; bit >= 0; bit--) {
      const uint32_t out = crc >> 31;
      crc <<= 1;
      if (out != ((c >> bit) & 1u)) crc ^= 0x04C11DB7u;
    }
  }
  return crc;
}

void checkpoint_write(int fermat, unsigned exponent, int bit_min, int bit_max_stage, uint64_t k_min_limit,
                      uint64_t k_max_limit, int last_class, int factors) {
  const checkpoint_name_t name = checkpoint_name(fermat, exponent);
  char text[100];
  const int prefix =
      range_prefix(text, sizeof(text), fermat, exponent, bit_min, bit_max_stage, k_min_limit, k_max_limit);
  const int length =
      prefix < 0 || prefix >= (int)sizeof(text)
          ? -1
          : prefix + std::snprintf(text + prefix, sizeof(text) - (size_t)prefix, " %d %d", last_class, factors);
  replacement_t temp;
  if (length < 0 || length >= (int)sizeof(text) || replace_begin(&temp, name.file, name.temp) != REPLACE_OK) {
    note_write(name.file, false);
    return;
  }
  const bool written = std::fprintf(temp.file, "%s %08X", text, (unsigned)checkpoint_checksum(text, length)) > 0;
  note_write(name.file, replace_commit(&temp, written) == REPLACE_OK);
}

int checkpoint_read(int fermat, unsigned exponent, int bit_min, int bit_max_stage, uint64_t k_min_limit,
                    uint64_t k_max_limit, int nocheck, int* last_class, int* factors) {
  *last_class = -1;
  *factors = 0;
  const checkpoint_name_t name = checkpoint_name(fermat, exponent);
  FILE* f = std::fopen(name.file, "r");
  if (f == nullptr) return 0;
  // More than a checkpoint can hold, so that a longer file is told apart.
  char text[160];
  const size_t length = std::fread(text, 1, sizeof(text) - 1, f);
  const bool unreadable = std::ferror(f) != 0;  // a directory of that name, say: nothing to keep aside
  std::fclose(f);
  if (unreadable) return 0;
  text[length] = '\0';

  char line[160];
  const int prefix =
      range_prefix(line, sizeof(line), fermat, exponent, bit_min, bit_max_stage, k_min_limit, k_max_limit);
  if (prefix < 0 || prefix > 69 || length > 99 || length < (size_t)prefix ||
      std::memcmp(text, line, (size_t)prefix) != 0) {
    set_aside(name, why_not_this_range(text, length, line, (size_t)prefix));
    return 0;
  }

  const char* p = text + prefix;
  const bool counts = read_count(&p, last_class) && read_count(&p, factors);

  // The line the writer would have made from these values.
  int n = prefix + std::snprintf(line + prefix, sizeof(line) - (size_t)prefix, " %d %d", *last_class, *factors);
  const uint32_t crc = checkpoint_checksum(line, n);
  n += std::snprintf(line + n, sizeof(line) - (size_t)n, " %08X", (unsigned)crc);

  uint64_t k_lo, k_hi;
  stage_k_range(fermat, exponent, bit_min, bit_max_stage, k_min_limit, k_max_limit, &k_lo, &k_hi);
  if (!counts || (unsigned)*last_class > CLASS_MODULUS - 1 || *factors < 0 ||
      (uint64_t)*factors > possible_factors(fermat, exponent, k_lo, k_hi, *last_class)) {
    set_aside(name, "its class or factor count is missing or impossible");
    return 0;
  }
  if (nocheck) return 1;
  if ((size_t)n == length && std::memcmp(text, line, length) == 0) return 1;
  set_aside(name, "its checksum does not match its content (damaged or edited)");
  return 0;
}

void checkpoint_delete(int fermat, unsigned exponent) {
  const checkpoint_name_t name = checkpoint_name(fermat, exponent);
  if (std::remove(name.file) != 0 && errno != ENOENT) {
    std::printf("WARNING: can't delete the checkpoint file \"%s\"\n", name.file);
  }
}
