/*
 * Tests TakeText under every length convention, the blank-padding helpers, and RecordBuffer's
 * little-endian accessors with their bounds checks. Each text lives in a heap block of exactly its
 * stated size, so any read past the stated length shows up under the address sanitizer.
 */
#include "fileaccess/text.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "fileaccess/descriptors.h"

namespace fileaccess {
namespace {

// Copies `bytes` into a heap block of exactly that size, so that a read past
// the stated length is caught by the address sanitizer.
std::unique_ptr<char[]> Exact(const char* bytes, size_t n) {
  std::unique_ptr<char[]> p(new char[n]);
  std::memcpy(p.get(), bytes, n);
  return p;
}

TEST(TextRefTest, TakesTextUnderEveryLengthConvention) {
  // The 14 characters plus the literal's own NUL make 15 bytes; reading stops at the embedded NUL
  // before "junk".
  auto nul = Exact("MCB:NOTES\0junk", 15);
  auto prefixed = Exact("\x05hello  world", 13);
  // The path is 15 characters followed by 3 blanks, 18 bytes in all.
  auto fixed = Exact("C:\\DATA\\NEW.PTF   ", 18);
  auto blanks = Exact("    ", 4);
  struct Case {
    const char* what;
    TextRef ref;
    std::string text;
  };
  // HasText must agree with whether the expected text is empty.
  const Case cases[] = {
      {"nul-terminated", TextRef::Nul(nul.get()), "MCB:NOTES"},
      {"length-prefixed", TextRef::Prefixed(prefixed.get()), "hello"},
      {"fixed, trailing blanks dropped", TextRef::Fixed(fixed.get(), 18),
       "C:\\DATA\\NEW.PTF"},
      {"fixed, shorter than the bytes", TextRef::Fixed(fixed.get(), 2), "C:"},
      {"fixed, all blanks", TextRef::Fixed(blanks.get(), 4), ""},
      {"length 0", TextRef{fixed.get(), 0}, ""},
      {"no address", TextRef{nullptr, 12}, ""},
      {"undefined negative length", TextRef{fixed.get(), -7}, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TakeText(c.ref), c.text) << c.what;
    EXPECT_EQ(HasText(c.ref), !c.text.empty()) << c.what;
  }
}

TEST(TextRefTest, PrefixedTextKeepsItsBlanksAndFixedTextItsLeadingOnes) {
  // The literal is split so that the hex escape cannot take 'a' and 'b' as further hex digits.
  auto prefixed = Exact(
      "\x03"
      "ab ",
      4);
  EXPECT_EQ(TakeText(TextRef::Prefixed(prefixed.get())), "ab ");
  auto fixed = Exact("  ab  ", 6);
  EXPECT_EQ(TakeText(TextRef::Fixed(fixed.get(), 6)), "  ab");
}

TEST(TextTest, PaddingHelpers) {
  EXPECT_EQ(Clip("ab  "), "ab");
  EXPECT_EQ(Clip("   "), "");
  EXPECT_EQ(TrimLeadingBlanks("  ab "), "ab ");
  EXPECT_EQ(PadTo("abc", 5), "abc  ");
  EXPECT_EQ(PadTo("abcdef", 3), "abc");
  char field[4];
  StoreFixed("xy", field, 4);
  EXPECT_EQ(std::string(field, 4), "xy  ");
  EXPECT_TRUE(EqualPadded("NEW.PTF", "NEW.PTF   "));
  EXPECT_FALSE(EqualPadded("NEW.PTF", "new.ptf"));
  EXPECT_FALSE(EqualPadded("NEW.PTF", "NEW.PTF  x"));
}

TEST(RecordBufferTest, ReadsAndWritesLittleEndianWithinBounds) {
  uint8_t bytes[16] = {};
  RecordBuffer buffer(bytes, 16);
  // -2 is stored little-endian, so byte 0 is 0xFE and byte 3 is 0xFF; 0x1234 puts 0x34 first, at
  // byte 4.
  buffer.SetLong(0, -2);
  buffer.SetShort(4, 0x1234);
  buffer.SetReal(6, 1.5);
  // "abc" is cut to the 2-byte field at 14, the last two bytes of the buffer.
  buffer.SetString(14, 2, "abc");
  EXPECT_EQ(bytes[0], 0xFE);
  EXPECT_EQ(bytes[3], 0xFF);
  EXPECT_EQ(bytes[4], 0x34);
  EXPECT_EQ(buffer.GetLong(0), -2);
  EXPECT_EQ(buffer.GetShort(4), 0x1234);
  EXPECT_EQ(buffer.GetReal(6), 1.5);
  EXPECT_EQ(buffer.GetString(14, 2), "ab");
  // A long at 13 would need bytes 13 to 16 of a 16-byte buffer; a length of UINT32_MAX must also
  // throw.
  EXPECT_THROW(buffer.GetLong(13), std::out_of_range);
  EXPECT_THROW(buffer.SetByte(16, 1), std::out_of_range);
  EXPECT_THROW(buffer.GetString(10, UINT32_MAX), std::out_of_range);
}

}  // namespace
}  // namespace fileaccess
