// -merge's inputs: a record and three parts' results files, all from the
// input (cut at 0x00 bytes); the merge reads them whatever they hold.
#include <sys/stat.h>

#include <string>

#include "campaign/campaign.h"
#include "fuzz_files.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_enter_scratch_dir();
  static bool made = false;
  if (!made) {
    made = true;
    mkdir("camp", 0755);
    for (const char* part : {"camp/part-001", "camp/part-002", "camp/part-003"}) mkdir(part, 0755);
  }
  std::string rest;
  const std::string record = fuzz_cut(data, size, 0, &rest);
  fuzz_write("camp/vorn-split.txt", record);
  for (const char* part : {"camp/part-001/results.txt", "camp/part-002/results.txt", "camp/part-003/results.txt"}) {
    std::string next;
    const std::string results = fuzz_cut(reinterpret_cast<const uint8_t*>(rest.data()), rest.size(), 0, &next);
    fuzz_write(part, results);
    rest = next;
  }
  const int status = campaign_merge("camp");
  fuzz_check(status == 0 || status == 1, "exit status");
  return 0;
}
