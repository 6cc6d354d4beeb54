// The driver's numbered properties of a table, its fields, memos, BLOBs and
// keys: the handlers behind SET_PROPERTY, GET_PROPERTY, GETPROPERTYkey,
// BLOB_SET_PROP and BLOB_GET_PROP.
//
// The frame asks the common handlers first; what they decline goes to the
// engine's own handlers (FULLBUILD, and the BLOB properties of the records
// layer). A property that every handler declines leaves the result code 0
// and, for a GET, an empty answer.
//
// The index of SET_PROPERTY and GET_PROPERTY picks the level: 0 the table,
// n > 0 field n of the record (1-based, groups included), n < 0 memo or
// BLOB -n. kPropMemoRef always addresses memo |index|; kPropSupportedOp and
// kPropSupportedType take the index as the code asked about, and
// kPropKeyRef as a key number. An index beyond the fields or memos makes
// the handler decline.
//
// Answers are text: "1" for a true flag and empty for a false one, numbers
// in decimal. References (kPropCurrentKey, kPropRecordInfo, kPropKeyRef,
// kPropKeyOwner, kPropMemoRef) are the decimal addresses of the objects:
// they identify the object within the running program only.
//
// A value that is not a number where the property takes one, or a number
// out of the property's range, sets nothing (result 0).
#ifndef PTF_DRIVER_PROPERTIES_H_
#define PTF_DRIVER_PROPERTIES_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fileaccess/descriptors.h"
#include "ptf/driver/driver_table.h"

namespace ptf {

// --- Table properties (index 0) ------------------------------------------
inline constexpr int32_t kPropFullBuild = 29232;    // FULLBUILD switch
inline constexpr int32_t kPropCurrentKey = 29440;   // key of the sequence
inline constexpr int32_t kPropTableNumber = 29441;  // per-thread number
inline constexpr int32_t kPropTraceLine = 29442;    // write a trace line
inline constexpr int32_t kPropTraceFile = 29443;    // trace log on/off
inline constexpr int32_t kPropWatched = 29444;
inline constexpr int32_t kPropHeld = 29445;
inline constexpr int32_t kPropProgress = 29446;  // BuildRunning; events
inline constexpr int32_t kPropProgressValue = 29447;
inline constexpr int32_t kPropDriverName = 29453;
inline constexpr int32_t kPropCapability24 = 29454;
inline constexpr int32_t kPropKeyCount = 29455;
inline constexpr int32_t kPropBlobCount = 29456;
inline constexpr int32_t kPropMemoCount = 29457;   // memos, not BLOBs
inline constexpr int32_t kPropFieldCount = 29458;  // also a GROUP's fields
inline constexpr int32_t kPropEncrypt = 29459;
inline constexpr int32_t kPropDriverString = 29460;
inline constexpr int32_t kPropOwner = 29461;
inline constexpr int32_t kPropName = 29462;   // also fields, memos, keys
inline constexpr int32_t kPropLabel = 29463;  // table: the chosen name
inline constexpr int32_t kPropOem = 29464;
inline constexpr int32_t kPropReclaim = 29465;
inline constexpr int32_t kPropTraceOption1 = 29481;
inline constexpr int32_t kPropCapability22 = 29508;
inline constexpr int32_t kPropRemoteName = 29510;  // set by the entry
inline constexpr int32_t kPropFileSize = 29511;
inline constexpr int32_t kPropSupportedOp = 29512;
inline constexpr int32_t kPropSupportedType = 29513;
inline constexpr int32_t kPropRecordInfo = 29515;
inline constexpr int32_t kPropTraceOption2 = 29518;
inline constexpr int32_t kPropChangeDriver = 29519;
inline constexpr int32_t kPropDestroyHook = 29522;
inline constexpr int32_t kPropThread = 31893;
inline constexpr int32_t kPropCreate = 31942;

// --- Field properties (index n > 0) ----------------------------------------
inline constexpr int32_t kPropPlaces = 29474;
inline constexpr int32_t kPropElements = 29475;
inline constexpr int32_t kPropOverIndex = 29476;
inline constexpr int32_t kPropPicture = 29523;
inline constexpr int32_t kPropType = 31745;    // also memos and keys
inline constexpr int32_t kPropKeyRef = 31851;  // index: key number
inline constexpr int32_t kPropSize = 31929;    // also memos

// --- Memo and BLOB properties (index -n) -----------------------------------
inline constexpr int32_t kPropBinary = 29473;
inline constexpr int32_t kPropValue = 31744;
inline constexpr int32_t kPropValueToo = 31935;  // same as kPropValue
inline constexpr int32_t kPropMemoRef = 31945;   // any index: memo |index|

// --- Key properties (GETPROPERTYkey) ---------------------------------------
inline constexpr int32_t kPropComponents = 29466;
inline constexpr int32_t kPropDupOrIndex = 29467;
inline constexpr int32_t kPropOpt = 29468;
inline constexpr int32_t kPropNocase = 29469;
inline constexpr int32_t kPropPrimary = 29470;
inline constexpr int32_t kPropComponentField = 29471;  // of component m
inline constexpr int32_t kPropDescending = 29472;      // of component m
inline constexpr int32_t kPropKeyOwner = 29478;

// The number the PTF driver is registered under for the driver change
// (fileaccess/driver_change.h); registered at the first change unless the
// program has registered a driver of its own under it.
inline constexpr int32_t kPtfDriverNumber = 1;

// The interval between progress reports is 101 minus the percentage set
// with kPropProgress, the percentage taken within these bounds.
inline constexpr int32_t kMinProgressPercent = 1;
inline constexpr int32_t kMaxProgressPercent = 100;

// Each returns nullopt when it declines the property (it does not know it,
// or the index is beyond the fields or memos), else the result code (0 or
// an error code).
std::optional<int> GetCommonProperty(DriverTable& t, int32_t property,
                                     int32_t index, std::string* answer);
// kPropChangeDriver, on a table that is not open, destroys the table
// through the file access layer (`t` is then set to null) and hands
// `descriptor` to the driver change with the value as the driver's number:
// 0, or 47 "Invalid Record Declaration" when no driver has that number (the
// descriptor is then left without a driver). On an open table it gives 52
// and changes nothing.
std::optional<int> SetCommonProperty(DriverTable*& t,
                                     fileaccess::FileDescriptor* descriptor,
                                     int32_t property, int32_t index,
                                     std::string_view value);

// The engine's own handlers: FULLBUILD, and for a BLOB (index -n) the BLOB
// properties of the records layer.
std::optional<int> GetEngineProperty(DriverTable& t, int32_t property,
                                     int32_t index, std::string* answer);
std::optional<int> SetEngineProperty(DriverTable& t, int32_t property,
                                     int32_t index, std::string_view value);

// GETPROPERTYkey: `component` is the 1-based component number for
// kPropComponentField and kPropDescending. A property it does not know
// answers empty; the result is always 0.
int GetKeyProperty(DriverTable& t, const PtfKey& key, int32_t property,
                   int32_t component, std::string* answer);

// BLOB_GET_PROP / BLOB_SET_PROP with the memo or BLOB number (1-based): the
// memo properties above, then the records layer's BLOB handlers for what
// those decline (which answer "0" for a property they have no value for,
// and give 80 for a number that names no BLOB).
int GetBlobProperty(DriverTable& t, uint32_t number, int32_t property,
                    std::string* answer);
int SetBlobProperty(DriverTable& t, uint32_t number, int32_t property,
                    std::string_view value);

// Reads a property argument or value text as an integer: an optional sign
// and decimal digits, blanks around them allowed. nullopt when it is not
// such a number or does not fit 32 bits.
std::optional<int32_t> ParsePropertyNumber(std::string_view text);

}  // namespace ptf

#endif  // PTF_DRIVER_PROPERTIES_H_
