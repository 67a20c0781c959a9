// The split record: a text taken as a record writes back to a text that reads
// as the same record, and the cover check judges every record read.
#include <string>

#include "campaign/manifest.h"
#include "fuzz_files.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  manifest_t m;
  std::string why;
  if (parse_manifest(text, &m, &why) != 0) {
    fuzz_check(!why.empty(), "a refusal says why");
    return 0;
  }
  fuzz_check(m.parts >= 1 && m.parts <= kMaxSplitParts, "parts within what -split makes");
  check_manifest_cover(m, &why);
  manifest_t back;
  fuzz_check(parse_manifest(manifest_text(m), &back, &why) == 0, "a written record is read");
  fuzz_check(back.parts == m.parts && back.stages.size() == m.stages.size(), "the same record");
  for (size_t i = 0; i < m.stages.size(); i++) {
    const manifest_stage_t &a = m.stages[i], &b = back.stages[i];
    fuzz_check(a.line == b.line && a.stage.fermat == b.stage.fermat && a.stage.exponent == b.stage.exponent &&
                   a.stage.bit_min == b.stage.bit_min && a.stage.k_lo == b.stage.k_lo && a.stage.k_hi == b.stage.k_hi &&
                   a.pieces.size() == b.pieces.size(),
               "the same stage");
    for (size_t j = 0; j < a.pieces.size(); j++)
      fuzz_check(a.pieces[j].part == b.pieces[j].part && a.pieces[j].k_lo == b.pieces[j].k_lo &&
                     a.pieces[j].k_hi == b.pieces[j].k_hi,
                 "the same piece");
  }
  return 0;
}
