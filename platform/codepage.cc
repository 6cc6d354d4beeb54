#include "platform/codepage.h"

#include <array>

namespace platform {

namespace {

constexpr int kHighStart = 0x80;  // bytes below are plain ASCII in both sets

// Windows-1252, bytes 0x80-0x9F; 0xA0-0xFF equal U+00A0-U+00FF. The five
// undefined bytes are taken as the C1 controls of the same value.
constexpr char32_t kAnsi80To9F[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  // 80
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,  // 88
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,  // 98
};

// Code page 437, bytes 0x80-0xFF.
constexpr char32_t kOemHigh[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 80
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,  // 88
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 90
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,  // 98
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // A0
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,  // A8
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // B0
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,  // B8
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // C0
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,  // C8
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // D0
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,  // D8
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  // E0
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,  // E8
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  // F0
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,  // F8
};

constexpr unsigned char kNoFit = '?';

// Plain ASCII stand-ins for characters one of the sets lacks.
struct BestFit {
  char32_t from;
  unsigned char to;
};
constexpr BestFit kBestFits[] = {
    // Letters without their accents, strokes and ligatures.
    {0x00C0, 'A'},
    {0x00C1, 'A'},
    {0x00C2, 'A'},
    {0x00C3, 'A'},
    {0x00C8, 'E'},
    {0x00CA, 'E'},
    {0x00CB, 'E'},
    {0x00CC, 'I'},
    {0x00CD, 'I'},
    {0x00CE, 'I'},
    {0x00CF, 'I'},
    {0x00D0, 'D'},
    {0x00D2, 'O'},
    {0x00D3, 'O'},
    {0x00D4, 'O'},
    {0x00D5, 'O'},
    {0x00D8, 'O'},
    {0x00D9, 'U'},
    {0x00DA, 'U'},
    {0x00DB, 'U'},
    {0x00DD, 'Y'},
    {0x00E3, 'a'},
    {0x00F0, 'd'},
    {0x00F5, 'o'},
    {0x00F8, 'o'},
    {0x00FD, 'y'},
    {0x0152, 'O'},
    {0x0153, 'o'},
    {0x0160, 'S'},
    {0x0161, 's'},
    {0x0178, 'Y'},
    {0x017D, 'Z'},
    {0x017E, 'z'},
    // Typographic quotes and dashes.
    {0x201A, ','},
    {0x201E, '"'},
    {0x2018, '\''},
    {0x2019, '\''},
    {0x201C, '"'},
    {0x201D, '"'},
    {0x2039, '<'},
    {0x203A, '>'},
    {0x2013, '-'},
    {0x2014, '-'},
    {0x00AD, '-'},
    // Box-drawing lines: straight ones keep their direction.
    {0x2500, '-'},
    {0x2550, '-'},
    {0x2502, '|'},
    {0x2551, '|'},
};

constexpr bool IsBoxDrawing(char32_t u) { return u >= 0x2500 && u <= 0x257F; }

constexpr unsigned char FitFor(char32_t u) {
  for (const BestFit& f : kBestFits) {
    if (f.from == u) return f.to;
  }
  // Corners, tees and crosses of the box-drawing set.
  if (IsBoxDrawing(u)) return '+';
  return kNoFit;
}

constexpr char32_t AnsiCode(int c) {
  if (c < kHighStart) return static_cast<char32_t>(c);
  if (c < 0xA0) return kAnsi80To9F[c - kHighStart];
  return static_cast<char32_t>(c);
}

constexpr char32_t OemCode(int c) {
  if (c < kHighStart) return static_cast<char32_t>(c);
  return kOemHigh[c - kHighStart];
}

using Table = std::array<unsigned char, 256>;

// For each byte of the source set: the byte of the target set with the same
// Unicode character, else its best fit.
template <char32_t (*From)(int), char32_t (*To)(int)>
constexpr Table BuildTable() {
  Table t{};
  for (int c = 0; c < 256; ++c) {
    const char32_t u = From(c);
    t[c] = FitFor(u);
    for (int d = 0; d < 256; ++d) {
      if (To(d) == u) {
        t[c] = static_cast<unsigned char>(d);
        break;
      }
    }
  }
  return t;
}

constexpr Table kAnsiToOem = BuildTable<AnsiCode, OemCode>();
constexpr Table kOemToAnsi = BuildTable<OemCode, AnsiCode>();

static_assert(kAnsiToOem[0xE9] == 0x82, "e acute");
static_assert(kOemToAnsi[0xE1] == 0xDF, "sharp s");

void Convert(const Table& table, char* buf, size_t len) {
  for (size_t i = 0; i < len; ++i) {
    buf[i] = static_cast<char>(table[static_cast<unsigned char>(buf[i])]);
  }
}

}  // namespace

unsigned char AnsiToOemChar(unsigned char c) { return kAnsiToOem[c]; }

unsigned char OemToAnsiChar(unsigned char c) { return kOemToAnsi[c]; }

void AnsiToOem(char* buf, size_t len) { Convert(kAnsiToOem, buf, len); }

void OemToAnsi(char* buf, size_t len) { Convert(kOemToAnsi, buf, len); }

void AnsiToOem(std::string* text) {
  Convert(kAnsiToOem, text->data(), text->size());
}

void OemToAnsi(std::string* text) {
  Convert(kOemToAnsi, text->data(), text->size());
}

char32_t AnsiToUnicode(unsigned char c) { return AnsiCode(c); }

char32_t OemToUnicode(unsigned char c) { return OemCode(c); }

}  // namespace platform
