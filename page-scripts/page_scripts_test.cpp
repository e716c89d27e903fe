// The embedded scripts must be the files, byte for byte: the program evaluates
// exactly what the browser tests ran.
#include "embedded_test_bytes.h"
#include "page_scripts.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

namespace {

// Reads in binary mode so the bytes arrive untranslated. A file that does not open records a
// failure naming the path and answers an empty string, which the callers' own checks then also
// catch.
std::string read_file(const char* path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in.good()) << path;
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// One compiled-in script: a label for failure messages, its embedded text, and the path of the
// file that text must equal.
struct Embedded {
  const char* name;
  std::string_view text;
  const char* path;
};

TEST(PageScripts, EmbeddedTextsEqualTheFiles) {
  namespace ps = tallowick::page_scripts;
  const Embedded cases[] = {
      {"submission_monitor", ps::submission_monitor, TALLOWICK_SUBMISSION_MONITOR_JS},
      {"emergency_exit", ps::emergency_exit, TALLOWICK_EMERGENCY_EXIT_JS},
      {"signin_monitor", ps::signin_monitor, TALLOWICK_SIGNIN_MONITOR_JS},
  };
  for (const auto& c : cases) {
    const std::string file = read_file(c.path);
    EXPECT_FALSE(file.empty()) << c.name;
    // Comparing the sizes first gives a short message when only the length differs, before the
    // full text comparison.
    EXPECT_EQ(c.text.size(), file.size()) << c.name;
    EXPECT_EQ(c.text, file) << c.name;
    // One self-contained unit: nothing but the guarded function expression.
    EXPECT_NE(c.text.find("(function () {"), std::string_view::npos) << c.name;
    EXPECT_EQ(c.text.substr(c.text.size() - 6), "})();\n") << c.name;
  }
}

TEST(PageScripts, EveryByteValueSurvivesEmbedding) {
  namespace td = tallowick::page_scripts_test;
  const std::string file = read_file(TALLOWICK_ALL_BYTES_BIN);
  // ASSERT stops at a wrong size, so the loop below never indexes past the string. The first 256
  // bytes must then run from 0 to 255 in order, NUL and high bytes included.
  ASSERT_EQ(file.size(), 533u);
  EXPECT_EQ(td::all_bytes, std::string_view(file));
  for (int b = 0; b < 256; ++b) {
    EXPECT_EQ(static_cast<unsigned char>(td::all_bytes[b]), b);
  }
  EXPECT_TRUE(td::empty.empty());
}

}  // namespace
