// The PTX taken from a fatbinary: the newest virtual architecture's, and the
// reason when there is none.
#include <gtest/gtest.h>

#include "fatbin.h"
#include "fatbin_builder.h"

namespace emu {
namespace {

using test::Entry;

// Builds small fatbinaries with make_fatbin and hands their wrappers to ptx_of_fatbin. The first
// test is a table of entry mixes that checks either the chosen architecture and text or a part of
// the error; the second damages one field at a time and checks that the error names the damaged
// part.
struct Case {
  const char* what;
  std::vector<Entry> entries;
  unsigned arch;       // 0: no PTX expected
  const char* result;  // the text, or a part of the error
};

TEST(FatbinPtx, NewestVirtualArchitectureOrTheReasonWhyNone) {
  const std::string elf =
      "\x7f"
      "ELF machine code";
  // The newest entry of three stands in the middle, so taking the first or the last PTX would
  // fail. In the compressed case the higher architecture, 120, has to lose to the readable 75.
  const Case cases[] = {
      {"one PTX entry", {{1, 75, ".version 9.0\n.target sm_75\n"}}, 75, ".version 9.0\n.target sm_75\n"},
      {"machine code around PTX", {{2, 75, elf}, {1, 75, ".target sm_75"}, {2, 89, elf}}, 75, ".target sm_75"},
      {"newest of three", {{1, 75, "seventy-five"}, {1, 120, "one-twenty"}, {1, 89, "eighty-nine"}}, 120, "one-twenty"},
      {"compressed skipped", {{1, 120, "zz", true}, {1, 75, "plain"}}, 75, "plain"},
      {"machine code only", {{2, 75, elf}}, 0, "holds no PTX"},
      {"compressed only", {{1, 75, "zz", true}}, 0, "--compress-mode=none"},
      {"no entries", {}, 0, "holds no PTX"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::Fatbin f;
    test::make_fatbin(f, c.entries);
    std::string error;
    const auto ptx = ptx_of_fatbin(&f.wrapper, &error);
    // Here result is only a fragment to look for in the error; in the other branch it is the whole
    // text, without the padding NULs the builder added.
    if (c.arch == 0) {
      ASSERT_FALSE(ptx.has_value());
      EXPECT_NE(error.find(c.result), std::string::npos) << error;
    } else {
      ASSERT_TRUE(ptx.has_value()) << error;
      EXPECT_EQ(ptx->arch, c.arch);
      EXPECT_EQ(ptx->text, c.result);
    }
  }
}

TEST(FatbinPtx, MalformedRecordsAreRefused) {
  std::string error;
  EXPECT_FALSE(ptx_of_fatbin(nullptr, &error));

  test::Fatbin wrong_wrapper;
  test::make_fatbin(wrong_wrapper, {{1, 75, "ptx"}});
  // Only the wrapper is damaged; the fatbinary behind it stays well formed.
  wrong_wrapper.wrapper.magic = 0x12345678;
  EXPECT_FALSE(ptx_of_fatbin(&wrong_wrapper.wrapper, &error));
  EXPECT_NE(error.find("wrapper"), std::string::npos) << error;

  test::Fatbin wrong_fatbin;
  test::make_fatbin(wrong_fatbin, {{1, 75, "ptx"}}, 0xDEADBEEF);
  EXPECT_FALSE(ptx_of_fatbin(&wrong_fatbin.wrapper, &error));
  EXPECT_NE(error.find("magic"), std::string::npos) << error;

  // An entry whose payload size runs past the fatbinary's end.
  test::Fatbin truncated;
  test::make_fatbin(truncated, {{1, 75, "ptx text"}});
  auto* bytes = reinterpret_cast<unsigned char*>(truncated.words.data());
  const std::uint64_t huge = 1u << 20;
  // Skips the 16-byte container header, then 8 bytes into the entry's header, where the payload
  // size lies. The entry now claims 1048576 bytes, while the container holds 96: an 80-byte header
  // and 16 bytes of padded text.
  std::memcpy(bytes + 16 + 8, &huge, 8);
  EXPECT_FALSE(ptx_of_fatbin(&truncated.wrapper, &error));
  EXPECT_NE(error.find("runs past"), std::string::npos) << error;
}

}  // namespace
}  // namespace emu
