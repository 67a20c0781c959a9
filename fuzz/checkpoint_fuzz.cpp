// Checkpoints: any file under the stage's checkpoint name is read without harm
// and, when taken, gives a state within bounds, which written again is read
// back as exactly that state. (The input's tail only chooses -nocheck.)
#include <string>

#include "files/checkpoint.h"
#include "fuzz_files.h"
#include "run/mystuff.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_enter_scratch_dir();
  std::string rest;
  const std::string file = fuzz_cut(data, size, 0, &rest);
  const stage_t stage{0, 31, 56, 57, 0, 0};
  const std::string name = checkpoint_file_name(stage);

  fuzz_write(name.c_str(), file);
  checkpoint_state_t state{};
  // Without the checksum compared (-nocheck) most texts reach the field checks.
  if (checkpoint_read(stage, rest.size() % 2, &state) != 1) return 0;
  fuzz_check(state.last_class >= -1 && state.last_class < CLASS_MODULUS, "last class");
  fuzz_check(state.factors >= 0 && state.listed.size() <= (size_t)state.factors, "factor count");

  // The round trip: the state taken, written and read again, is the same state.
  if (!checkpoint_write(stage, state)) return 0;
  checkpoint_state_t back{};
  fuzz_check(checkpoint_read(stage, 0, &back) == 1, "a written checkpoint is read");
  fuzz_check(back.last_class == state.last_class && back.factors == state.factors &&
                 back.class_k_done == state.class_k_done && back.listed.size() == state.listed.size(),
             "the state read back");
  for (size_t i = 0; i < state.listed.size(); i++)
    fuzz_check(back.listed[i].digits == state.listed[i].digits && back.listed[i].fermat_m == state.listed[i].fermat_m,
               "the factors read back");
  checkpoint_delete(stage);
  return 0;
}
