// Writing, reading and deleting checkpoint files. A write goes to a temporary
// file beside the checkpoint that is flushed to disk and then renamed over it,
// so a crash or a full disk never leaves a damaged checkpoint; a file that fails
// its check on reading is named in a warning and kept aside as <name>.bad.
#include "files/checkpoint.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "files/atomic_file.h"
#include "files/checkpoint_line.h"
#include "krange/krange.h"

namespace {

// The one file of an exponent that the earlier format used for every stage.
std::string legacy_file_name(const stage_t& s) {
  char name[24];
  std::snprintf(name, sizeof(name), "%s%u.ckp", s.fermat ? "F" : "M", s.exponent);
  return name;
}

// Writes of one checkpoint file that failed since the last one that worked;
// the third in a row gets a plain word about what is at stake.
int failed_writes = 0;
std::string failing_file;

void note_write(const std::string& file, bool ok) {
  if (ok || file != failing_file) failed_writes = 0;
  if (ok) return;
  failing_file = file;
  std::printf("WARNING, could not write checkpoint file \"%s\"\n", file.c_str());
  if (++failed_writes == 3) {
    std::printf(
        "WARNING: the checkpoint file \"%s\" could not be written three times in a row; if vorn stops now, "
        "all progress since the last checkpoint written is lost\n",
        file.c_str());
  }
}

// A file that fails its check is kept for reading by hand, so that the
// checkpoint written next does not destroy it.
void set_aside(const std::string& file, const std::string& reason) {
  const std::string bad = file + ".bad";
  if (std::rename(file.c_str(), bad.c_str()) == 0) {
    std::printf("WARNING: ignoring the checkpoint file \"%s\": %s; kept as \"%s\"\n", file.c_str(), reason.c_str(),
                bad.c_str());
  } else {
    std::printf("WARNING: ignoring the checkpoint file \"%s\": %s; can't keep it as \"%s\": %s\n", file.c_str(),
                reason.c_str(), bad.c_str(), std::strerror(errno));
  }
}

// The largest file read: a stage lists at most ten factors of each of its 960
// classes, of at most 80 digits each.
constexpr size_t kMaxFile = 1 << 20;

// The file's text, up to one byte more than kMaxFile; false when there is no
// readable file of that name (a directory of that name, say).
bool read_text(const std::string& file, std::string* text) {
  FILE* f = std::fopen(file.c_str(), "r");
  if (f == nullptr) return false;
  text->assign(kMaxFile + 1, '\0');
  const size_t length = std::fread(text->data(), 1, text->size(), f);
  const bool unreadable = std::ferror(f) != 0;
  std::fclose(f);
  text->resize(length);
  return !unreadable;
}

// Reads one file for the stage; 1 when it is valid.
int read_one(const std::string& file, const stage_t& stage, bool legacy, int nocheck, checkpoint_state_t* state) {
  std::string text;
  if (!read_text(file, &text)) return 0;
  std::string reason = "it is not a checkpoint file";
  const checkpoint_verdict v = text.size() > kMaxFile ? checkpoint_verdict::refused
                                                      : checkpoint_parse(text, stage, legacy, nocheck, state, &reason);
  if (v == checkpoint_verdict::valid) return 1;
  // A file of the earlier format is shared by every stage of its exponent:
  // one of another stage waits there for that stage.
  if (v == checkpoint_verdict::other_range && legacy) return 0;
  set_aside(file, reason);
  return 0;
}

}  // namespace

std::string checkpoint_file_name(const stage_t& s) {
  uint64_t k_lo, k_hi, whole_lo, whole_hi;
  stage_k_range(s, &k_lo, &k_hi);
  stage_k_range(stage_t{s.fermat, s.exponent, s.bit_min, s.bit_max, 0, 0}, &whole_lo, &whole_hi);
  char name[120];
  if (k_lo == whole_lo && k_hi == whole_hi)
    std::snprintf(name, sizeof(name), "%s%u_%d_%d.ckp", s.fermat ? "F" : "M", s.exponent, s.bit_min, s.bit_max);
  else
    std::snprintf(name, sizeof(name), "%s%u_%d_%d_%" PRIu64 "_%" PRIu64 ".ckp", s.fermat ? "F" : "M", s.exponent,
                  s.bit_min, s.bit_max, k_lo, k_hi);
  return name;
}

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

bool checkpoint_write(const stage_t& stage, const checkpoint_state_t& state) {
  const std::string file = checkpoint_file_name(stage);
  const std::string line = checkpoint_line(stage, state);
  replacement_t temp;
  if (replace_begin(&temp, file.c_str(), (file + ".tmp").c_str()) != REPLACE_OK) {
    note_write(file, false);
    return false;
  }
  const bool written = std::fwrite(line.data(), 1, line.size(), temp.file) == line.size();
  const bool ok = replace_commit(&temp, written) == REPLACE_OK;
  note_write(file, ok);
  return ok;
}

int checkpoint_read(const stage_t& stage, int nocheck, checkpoint_state_t* state) {
  *state = checkpoint_state_t{};
  if (read_one(checkpoint_file_name(stage), stage, false, nocheck, state) == 1) return 1;
  if (read_one(legacy_file_name(stage), stage, true, nocheck, state) == 1) return 1;
  *state = checkpoint_state_t{};
  return 0;
}

void checkpoint_delete(const stage_t& stage) {
  const std::string own = checkpoint_file_name(stage);
  if (std::remove(own.c_str()) != 0 && errno != ENOENT)
    std::printf("WARNING: can't delete the checkpoint file \"%s\"\n", own.c_str());
  // An earlier-format file of this stage goes with it, whatever its state.
  const std::string legacy = legacy_file_name(stage);
  const std::string prefix = checkpoint_prefix(stage, VORN_VERSION);
  std::string text;
  if (read_text(legacy, &text) && text.compare(0, prefix.size(), prefix) == 0 && std::remove(legacy.c_str()) != 0 &&
      errno != ENOENT)
    std::printf("WARNING: can't delete the checkpoint file \"%s\"\n", legacy.c_str());
}
