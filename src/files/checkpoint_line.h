// The text of a checkpoint: the range prefix, the line of the current format
// and the reading of both formats, without the files around them.
#pragma once

#include <string>

#include "files/checkpoint.h"
#include "report/version.h"

// The version field of a current checkpoint. It differs from the program's
// version, which the earlier format carries, because its fields differ.
#define CHECKPOINT_VERSION VORN_VERSION "w"

// Fields 1-7 and the colon of a stage's line, with the version field `version`.
std::string checkpoint_prefix(const stage_t& stage, const char* version);

// The whole line of the current format, checksum included.
std::string checkpoint_line(const stage_t& stage, const checkpoint_state_t& state);

// How a file's text reads for a stage.
enum class checkpoint_verdict {
  valid,        // *state holds its values
  other_range,  // a whole checkpoint of this program and version, of another stage
  refused,      // damaged, edited, impossible or of another version: *reason says why
};

// Reads the text of a current-format file (`legacy` false) or of an
// earlier-format file (`legacy` true) for `stage`.
checkpoint_verdict checkpoint_parse(const std::string& text, const stage_t& stage, bool legacy, int nocheck,
                                    checkpoint_state_t* state, std::string* reason);
