#include "platform/codepage.h"

#include <string>

#include "gtest/gtest.h"

namespace platform {
namespace {

TEST(CodePageTest, AsciiIsUnchangedBothWays) {
  for (int c = 0; c < 0x80; ++c) {
    EXPECT_EQ(AnsiToOemChar(c), c);
    EXPECT_EQ(OemToAnsiChar(c), c);
  }
}

TEST(CodePageTest, SharedCharactersMapToEachOther) {
  const struct {
    unsigned char ansi, oem;
  } pairs[] = {
      {0xE9, 0x82},  // e acute
      {0xC4, 0x8E},  // A diaeresis
      {0xC7, 0x80},  // C cedilla
      {0xFC, 0x81},  // u diaeresis
      {0xDF, 0xE1},  // sharp s
      {0x83, 0x9F},  // f hook
      {0xB5, 0xE6},  // micro
      {0xB0, 0xF8},  // degree
      {0xF7, 0xF6},  // division
      {0xA3, 0x9C},  // pound
      {0xA0, 0xFF},  // no-break space
      {0xBF, 0xA8},  // inverted question mark
      {0xBD, 0xAB},  // one half
  };
  for (const auto& p : pairs) {
    EXPECT_EQ(AnsiToOemChar(p.ansi), p.oem) << int{p.ansi};
    EXPECT_EQ(OemToAnsiChar(p.oem), p.ansi) << int{p.oem};
  }
}

TEST(CodePageTest, ExactlyTheSharedBytesSurviveARoundTrip) {
  // Both sets agree on ASCII and on 54 characters of their upper halves.
  constexpr int kShared = 128 + 54;
  int ansi_round_trips = 0, oem_round_trips = 0;
  for (int c = 0; c < 256; ++c) {
    if (OemToAnsiChar(AnsiToOemChar(c)) == c) {
      ++ansi_round_trips;
      EXPECT_EQ(AnsiToUnicode(c), OemToUnicode(AnsiToOemChar(c))) << c;
    }
    if (AnsiToOemChar(OemToAnsiChar(c)) == c) {
      ++oem_round_trips;
      EXPECT_EQ(OemToUnicode(c), AnsiToUnicode(OemToAnsiChar(c))) << c;
    }
  }
  EXPECT_EQ(ansi_round_trips, kShared);
  EXPECT_EQ(oem_round_trips, kShared);
}

TEST(CodePageTest, MissingCharactersGetBestFitOrQuestionMark) {
  const struct {
    unsigned char from, to;
  } ansi_to_oem[] = {
      {0xC0, 'A'},   // A grave
      {0x8A, 'S'},   // S caron
      {0x9E, 'z'},   // z caron
      {0x93, '"'},   // left double quote
      {0x92, '\''},  // right single quote
      {0x96, '-'},   // en dash
      {0x80, '?'},   // euro
      {0xA9, '?'},   // copyright
      {0x81, '?'},   // undefined in Windows-1252
  };
  for (const auto& m : ansi_to_oem) {
    EXPECT_EQ(AnsiToOemChar(m.from), m.to) << int{m.from};
  }
  const struct {
    unsigned char from, to;
  } oem_to_ansi[] = {
      {0xC4, '-'},  // horizontal line
      {0xBA, '|'},  // double vertical line
      {0xC5, '+'},  // cross
      {0xC9, '+'},  // double corner
      {0xB0, '?'},  // light shade
      {0xE0, '?'},  // alpha
      {0x9E, '?'},  // peseta
  };
  for (const auto& m : oem_to_ansi) {
    EXPECT_EQ(OemToAnsiChar(m.from), m.to) << int{m.from};
  }
}

TEST(CodePageTest, BuffersAndStringsConvertInPlace) {
  std::string text = "Caf\xE9 \xC0 la \x80";
  AnsiToOem(&text);
  EXPECT_EQ(text, "Caf\x82 A la ?");
  OemToAnsi(&text);
  EXPECT_EQ(text, "Caf\xE9 A la ?");

  char buf[] = {'\x82', '\x00', '\xB3', 'x'};  // embedded NUL converts too
  OemToAnsi(buf, 3);
  EXPECT_EQ(std::string(buf, 4), std::string("\xE9\x00|x", 4));
  AnsiToOem(buf, 1);
  EXPECT_EQ(buf[0], '\x82');
}

}  // namespace
}  // namespace platform
