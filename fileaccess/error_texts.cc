/*
 * Turns an error code into its message text, drawing on two sources: a constant table sorted by
 * code, and a map of replacement texts guarded by a mutex that callers may set, remove or clear
 * while the program runs. ErrorTextFor tries the replacement map first, then a binary search of
 * the table. If neither has a text, it builds one from the text of code 81 followed by the code.
 * Every function reaches the map through Registry, which builds it on first use and never destroys
 * it.
 */
#include "fileaccess/error_texts.h"

#include <algorithm>
#include <iterator>
#include <map>
#include <mutex>

namespace fileaccess {

namespace {

// One table row; ErrorTableText's binary search depends on rows staying in ascending code order.
struct CodeText {
  int32_t code;
  std::string_view text;
};

// Sorted by code.
constexpr CodeText kErrorTable[] = {
    {2, "File Not Found"},
    {3, "Path Not Found"},
    {4, "Too Many Open Files"},
    {5, "Access Denied"},
    {7, "Memory Corrupted"},
    {8, "Insufficient Memory"},
    {15, "Bad drive"},
    {30, "Entry Not Found"},
    {32, "File Is Already Locked"},
    {33, "Record Not Available"},
    {35, "Record Not Found"},
    {36, "Invalid Data File"},
    {37, "File Not Open"},
    {38, "Invalid Key File"},
    {40, "Creates Duplicate Key"},
    {43, "Record Is Already Held"},
    {45, "Invalid Filename"},
    {46, "Key File Must Be Rebuilt"},
    {47, "Invalid Record Declaration"},
    {48, "Unable To Log Transaction"},
    {52, "File Already Open"},
    {53, "Invalid Varnok File"},
    {54, "No Create Attribute"},
    {55, "File Must Be Shared"},
    {56, "LOGOUT Already Active"},
    {57, "Invalid Memo File"},
    {63, "Exclusive Access Required"},
    {64, "Sharing Violation"},
    {65, "Unable To ROLLBACK Transaction"},
    {73, "Memo File Missing"},
    {75, "Invalid Field Type Descriptor"},
    {76, "Invalid Index String"},
    {77, "Unable To Access Index"},
    {78, "Invalid Number Of Parameters"},
    {79, "Unsupported Data Type In File"},
    {80, "Unsupported File Driver Function"},
    {81, "Unknown Error Posted"},
    {88, "Invalid Key Length"},
    {89, "Record Changed By Another Station"},
    {90, "File System Error"},
    {91, "LOGOUT Not Active"},
    {92, "BUILD In Progress"},
    {93, "BUILD Cancelled"},
    {95, "Server Not Found"},
    {96, "Remote Object Not Found"},
    {97, "Stream Error"},
    {301, "Invalid Function"},
    {302, "File Not Found"},
    {303, "Path Not Found"},
    {304, "Too Many Open Files"},
    {305, "Access Denied"},
    {306, "Invalid Handle"},
    {307, "Memory Corrupted"},
    {308, "Insufficient Memory"},
    {309, "Invalid Memory Block"},
    {310, "Invalid Environment"},
    {311, "Invalid Format"},
    {312, "Invalid Access"},
    {313, "Invalid Data"},
    {315, "Invalid Drive"},
    {316, "Invalid Operation For Current Directory"},
    {317, "Not Same Device"},
    {318, "No More Files"},
    {319, "Write Protect"},
    {320, "Invalid Unit"},
    {321, "Device Not Ready"},
    {322, "Invalid Command"},
    {323, "Media Checksum Failed"},
    {324, "Invalid Length"},
    {325, "Seek Location Inaccessible"},
    {326, "Not DOS Disk"},
    {327, "Sector Not Found"},
    {328, "Out Of Paper"},
    {329, "Write Fault"},
    {330, "Read Fault"},
    {331, "General Failure"},
    {332, "Sharing Violation"},
    {333, "Lock Violation"},
    {334, "Wrong Disk"},
    {335, "FCB Unavailable"},
    {336, "Sharing Buffer Exceeded"},
    {337, "Code Page Mismatched"},
    {338, "Handle EOF"},
    {339, "Handle Disk Full"},
    {350, "Not Supported "},
    {351, "REM Not List"},
    {352, "Duplicate Name Encountered"},
    {353, "Invalid Network Path"},
    {354, "Network Busy"},
    {355, "Device Does Not Exist"},
    {356, "Too Many Commands"},
    {357, "Adapter/Hardware Failure"},
    {358, "Invalid Network Response"},
    {359, "Unexpected Network Error"},
    {360, "Invalid REM Adapter"},
    {361, "Print Queue Full"},
    {362, "No Spool Space"},
    {363, "Print Cancelled"},
    {364, "Network Name Deleted"},
    {365, "Network Access Denied"},
    {366, "Invalid Device Type"},
    {367, "Invalid Network Name"},
    {368, "Too Many Names"},
    {369, "Too Many Sessions"},
    {370, "Sharing Paused"},
    {371, "Request Not Accepted"},
    {372, "Network Redirection Paused"},
    {380, "File Already Exists"},
    {381, "Duplicate FCB"},
    {382, "Cannot Make"},
    {383, "Fail Critical Error"},
    {384, "Out Of Structures"},
    {385, "Already Assigned"},
    {386, "Invalid Password"},
    {387, "Invalid Parameter"},
    {388, "Network Write Fault"},
    {390, "System Component Not Loaded"},
    {391, "Unknown Error"},
};

struct ReplaceableTexts {
  // Every read or change of `texts` holds this lock.
  std::mutex mu;
  std::map<int32_t, std::string> texts;
};

ReplaceableTexts& Registry() {
  static ReplaceableTexts* registry = new ReplaceableTexts;  // never freed:
  return *registry;  // usable from thread teardown during process exit
}

}  // namespace

void SetReplaceableText(int32_t number, std::string text) {
  ReplaceableTexts& r = Registry();
  std::lock_guard<std::mutex> lock(r.mu);
  // An empty text is never stored. That keeps "no replacement" and "empty replacement" the same,
  // which is what ErrorTextFor's empty check relies on.
  if (text.empty()) {
    r.texts.erase(number);
  } else {
    // Inserts a new text or overwrites the one already there for this number.
    r.texts[number] = std::move(text);
  }
}

void ClearReplaceableTexts() {
  ReplaceableTexts& r = Registry();
  std::lock_guard<std::mutex> lock(r.mu);
  r.texts.clear();
}

// Returns a copy made under the lock, so the caller's string stays intact if another thread later
// changes or clears the map.
std::string ReplaceableText(int32_t number) {
  ReplaceableTexts& r = Registry();
  std::lock_guard<std::mutex> lock(r.mu);
  auto it = r.texts.find(number);
  return it == r.texts.end() ? std::string() : it->second;
}

std::string_view ErrorTableText(int32_t code) {
  // Finds the first row whose code is not below `code`. For example, code 6 lands on the row for
  // 7, and code 400 runs past the end.
  auto it = std::lower_bound(
      std::begin(kErrorTable), std::end(kErrorTable), code,
      [](const CodeText& entry, int32_t c) { return entry.code < c; });
  // Only an exact match yields text; the 6 and 400 cases above yield "". The view points into the
  // static table, so it stays valid for the whole run.
  return it != std::end(kErrorTable) && it->code == code ? it->text
                                                         : std::string_view();
}

std::string ErrorTextFor(int32_t code) {
  // Code 0 means no error, so it gets the "Unknown Error Posted" text rather than the fallback
  // form.
  const int32_t key = code == kNoError ? kErrUnknownErrorPosted : code;
  std::string text = ReplaceableText(key);
  // A replacement text, when set, takes precedence over the table's text.
  if (text.empty()) text = std::string(ErrorTableText(key));
  if (!text.empty()) return text;
  // The recursive call asks for 81, which the table holds, so it returns without recursing again.
  // For example, code 6 with no replacements yields "Unknown Error Posted : 6", and -1 yields
  // "Unknown Error Posted : -1".
  return ErrorTextFor(kErrUnknownErrorPosted) + " : " + std::to_string(code);
}

}  // namespace fileaccess
