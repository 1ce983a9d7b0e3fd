// Tests of ParseColourName: the forms of a colour text on a table of cases, and every
// CSS level 3 colour keyword against python3-webcolors' table.
#include "shared/base/colours/colour_names.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <sstream>
#include <string>

#include "shared/platform/testing/run_program.h"

namespace {

// The interpreter that sees Debian's python3-* packages.
constexpr char kColourNamesPython[] = "/usr/bin/python3";

TEST(ColourNamesTest, TextForms) {
  const struct {
    const char* text;
    uint32_t rgb;
  } cases[] = {
      {"red", 0xFF0000},
      {"Red", 0},  // names are case-sensitive; 'R' is no digit
      {"#ff0000", 0xFF0000},
      {"ff0000", 0xFF0000},
      {"gray", 0x808080},
      {"grey", 0},
      {"lightgrey", 0xD3D3D3},
      {"lightgray", 0},
      {"darkgrey", 0xDA},
      {"beef", 0xBEEF},  // not a name: leading hexadecimal digits
      {"#", 0},
      {"", 0},
      {nullptr, 0},
      {"#abcdef0123", 0xABCDEF01},  // 8 digits at most
      {"123456789", 0x12345678},
      {"0red", 0},
      {"#red", 0},  // no name after '#' or a digit
      {"cyan", 0x00FFFF},
      {"aqua", 0x00FFFF},
      {"aliceblue", 0xF0F8FF},
      {"yellowgreen", 0x9ACD32},
      {"red ", 0},
      {"redx", 0},  // exact names only
  };
  for (const auto& row : cases) {
    EXPECT_EQ(ParseColourName(row.text), row.rgb) << (row.text != nullptr ? row.text : "(null)");
  }
}

// webcolors lists 147 keywords; the seven "grey" spellings of grey tones are not names
// here and read as their leading hexadecimal digits.
TEST(ColourNamesTest, EveryCssKeywordAgreesWithWebcolors) {
  const ProgramRun run =
      RunProgram({kColourNamesPython, "-c",
                  "import webcolors\n"
                  "for name, value in sorted(webcolors.CSS3_NAMES_TO_HEX.items()):\n"
                  "    print(name, value[1:])\n"},
                 60000);
  ASSERT_EQ(run.exitCode, 0) << "python3-webcolors is needed for this test: " << run.errors;
  const std::set<std::string> greySpellings = {"darkgrey",  "darkslategrey",  "dimgrey",  "grey",
                                               "lightgray", "lightslategrey", "slategrey"};
  std::istringstream lines(run.output);
  std::string name;
  std::string hex;
  int names = 0;
  int greys = 0;
  while (lines >> name >> hex) {
    if (greySpellings.count(name) != 0) {
      greys++;
      size_t digits = name.find_first_not_of("0123456789abcdef");
      if (digits == std::string::npos) digits = name.size();
      const std::string leading = name.substr(0, digits);
      EXPECT_EQ(ParseColourName(name.c_str()),
                leading.empty() ? 0u : std::strtoul(leading.c_str(), nullptr, 16))
          << name;
    } else {
      names++;
      EXPECT_EQ(ParseColourName(name.c_str()), std::strtoul(hex.c_str(), nullptr, 16)) << name;
    }
  }
  EXPECT_EQ(names, 140);
  EXPECT_EQ(greys, 7);
}

}  // namespace
