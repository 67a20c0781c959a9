// The planted faults' rewriting: only inside the named kernels, the first or
// every matching line, groups and line breaks in the replacement.
#include <gtest/gtest.h>

#include "ptx_plant.h"

namespace emu {
namespace {

// Applies plants, each a kernel name, a regular expression, a replacement and a first-or-all flag,
// to this short text and compares the text and the count of changed lines. The second test reads
// plants from VORN_EMU_PLANT instead. bar.sync stands twice in SegSieve and once in Other, which
// tells first from all and one kernel from "*".
const char* const kText =
    ".visible .entry SegSieve(\n"
    "st.shared.u32 [%r1+28], %r7;\n"
    "bar.sync 0;\n"
    "bar.sync 0;\n"
    ".visible .entry Other(\n"
    "bar.sync 0;\n";

TEST(PtxPlant, RewritesTheNamedKernelsLines) {
  struct Case {
    Plant plant;
    int changed;
    const char* result;
  };
  // An empty replacement empties the line but keeps its line break, hence the blank line in the
  // first result. "*" with all changes three lines across both kernels. The third turns one store
  // into two, at offsets 28 and 32, yet counts as one change; its null result selects the
  // substring check below.
  const Case cases[] = {
      {{"SegSieve", R"(^bar\.sync 0;$)", "", false},
       1,
       ".visible .entry SegSieve(\nst.shared.u32 [%r1+28], %r7;\n\nbar.sync 0;\n.visible .entry Other(\nbar.sync 0;\n"},
      {{"*", R"(bar\.sync)", "BAR", true},
       3,
       ".visible .entry SegSieve(\nst.shared.u32 [%r1+28], %r7;\nBAR 0;\nBAR 0;\n.visible .entry Other(\nBAR 0;\n"},
      {{"SegSieve", R"((st\.shared\.u32 \[%r\d+)\+28\], (%r\d+);)", "$1+28], $2;\n$1+32], $2;", false}, 1, nullptr},
      {{"Missing", "bar", "x", true}, 0, kText},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.plant.match);
    std::string text = kText;
    EXPECT_EQ(apply_plant(c.plant, &text), c.changed);
    if (c.result)
      EXPECT_EQ(text, c.result);
    else
      EXPECT_NE(text.find("[%r1+28], %r7;\nst.shared.u32 [%r1+32], %r7;\nbar.sync"), std::string::npos) << text;
  }
}

}  // namespace
}  // namespace emu

namespace emu {
namespace {

TEST(PtxPlantDeathTest, TheEnvironmentsPlantsOneALineAndMalformedOnesRefused) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // One plant a line, with fields split by "|". The empty third field is a valid replacement, and
  // "first" leaves all false.
  setenv("VORN_EMU_PLANT", "SegSieve|bar\\.sync 0;||first\n*|addc|add|all", 1);
  const std::vector<Plant> plants = plants_of_environment();
  ASSERT_EQ(plants.size(), 2u);
  EXPECT_EQ(plants[0].kernel, "SegSieve");
  EXPECT_EQ(plants[0].match, "bar\\.sync 0;");
  EXPECT_EQ(plants[0].replacement, "");
  EXPECT_FALSE(plants[0].all);
  EXPECT_EQ(plants[1].kernel, "*");
  EXPECT_TRUE(plants[1].all);
  // In turn: too few fields, an unknown last word, an empty kernel name and a pattern with an
  // unclosed group.
  for (const char* bad : {"SegSieve|bar", "SegSieve|bar|x|some", "|bar|x|all", "k|(unclosed|x|all"}) {
    setenv("VORN_EMU_PLANT", bad, 1);
    EXPECT_EXIT(plants_of_environment(), testing::ExitedWithCode(1), "VORN_EMU_PLANT") << bad;
  }
  unsetenv("VORN_EMU_PLANT");
  EXPECT_TRUE(plants_of_environment().empty());
}

}  // namespace
}  // namespace emu
