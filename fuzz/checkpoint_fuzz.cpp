// Checkpoints: any file under the stage's checkpoint name is read without harm
// and, when taken, gives a state within bounds; and a state written is read
// back as exactly that state.
#include <string>

#include "files/checkpoint.h"
#include "fuzz_files.h"
#include "mystuff.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_enter_scratch_dir();
  std::string rest;
  const std::string file = fuzz_cut(data, size, 0, &rest);
  const checkpoint_stage_t stage{0, 31, 56, 57, 0, 0};
  const std::string name = checkpoint_file_name(stage);

  fuzz_write(name.c_str(), file);
  checkpoint_state_t read{};
  if (checkpoint_read(stage, rest.size() % 2, &read) == 1) {
    fuzz_check(read.last_class >= -1 && read.last_class < CLASS_MODULUS, "last class");
    fuzz_check(read.factors >= 0, "factor count");
  }

  // The round trip: a state from the rest of the input.
  checkpoint_state_t state;
  const uint8_t* r = reinterpret_cast<const uint8_t*>(rest.data());
  const size_t n = rest.size();
  state.last_class = n >= 2 ? (int)((r[0] << 8 | r[1]) % CLASS_MODULUS) - 1 : -1;
  state.class_k_done = n >= 3 ? r[2] * 10ull : 0;  // within a class of this stage (3631 k)
  // Factors only where the stage can have them: ten classes of at most ten each
  // are done (a state with more than its classes can hold is refused on reading).
  for (size_t i = 3; i + 1 < n && state.last_class >= 100 && state.listed.size() < 10; i += 2) {
    std::string digits = std::to_string(1 + r[i]) + std::to_string(r[i + 1]);
    state.listed.push_back({digits, 0});
  }
  state.factors = (int)state.listed.size();
  if (!checkpoint_write(stage, state)) return 0;
  checkpoint_state_t back{};
  fuzz_check(checkpoint_read(stage, 0, &back) == 1, "a written checkpoint is read");
  fuzz_check(back.last_class == state.last_class && back.factors == state.factors &&
                 back.class_k_done == state.class_k_done && back.listed.size() == state.listed.size(),
             "the state read back");
  for (size_t i = 0; i < state.listed.size(); i++)
    fuzz_check(back.listed[i].digits == state.listed[i].digits, "the factors read back");
  checkpoint_delete(stage);
  return 0;
}
