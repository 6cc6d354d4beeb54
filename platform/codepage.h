// Conversion between the program's character set (Windows-1252, "ANSI") and
// the OEM character set (code page 437).
//
// Bytes 0x00-0x7F are the same in both sets and never change. A character
// of the other set converts to the byte that has the same Unicode meaning.
// A character the other set lacks converts to a best fit where one is
// obvious, always a plain ASCII character: a letter loses its accent
// ('A' for the ANSI 'À', 's' for 'š'), typographic quotes and dashes become
// their plain forms ('\'', '"', '-'), and box-drawing lines of the OEM set
// become '-', '|' or '+'. Every other missing character becomes '?'. So the
// bytes both sets share survive a round trip, and the others do not.
#ifndef PLATFORM_CODEPAGE_H_
#define PLATFORM_CODEPAGE_H_

#include <cstddef>
#include <string>

namespace platform {

// One byte converted.
unsigned char AnsiToOemChar(unsigned char c);
unsigned char OemToAnsiChar(unsigned char c);

// Converts `len` bytes at `buf` in place.
void AnsiToOem(char* buf, size_t len);
void OemToAnsi(char* buf, size_t len);

// Converts a whole string in place.
void AnsiToOem(std::string* text);
void OemToAnsi(std::string* text);

// The Unicode character a byte stands for. The five bytes Windows-1252
// leaves undefined (0x81, 0x8D, 0x8F, 0x90, 0x9D) stand for the C1 control
// characters of the same value.
char32_t AnsiToUnicode(unsigned char c);
char32_t OemToUnicode(unsigned char c);

}  // namespace platform

#endif  // PLATFORM_CODEPAGE_H_
