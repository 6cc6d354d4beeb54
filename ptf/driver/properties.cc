/*
 * Answers and applies the driver's properties as texts, at a level chosen by the index. An index
 * of 0 is the table, a positive index is a field number and a negative one a memo or BLOB number,
 * all counted from 1; key properties take a key and a component instead. Flags travel as "1" or an
 * empty text, numbers as decimal text, and references as the decimal value of an address. A
 * per-level getter or setter returns nullopt for a property it does not know, and the caller then
 * passes the request on, as GetBlobProperty does. A setter can destroy the table and null the
 * caller's pointer, so the setters take DriverTable*&.
 */
#include "ptf/driver/properties.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "fileaccess/dispatch.h"
#include "fileaccess/driver_change.h"
#include "fileaccess/error_texts.h"
#include "fileaccess/field_types.h"
#include "fileaccess/text.h"
#include "fileaccess/thread_table_numbers.h"
#include "ptf/driver/driver_registration.h"
#include "ptf/driver/rules.h"
#include "ptf/records/record_ops.h"

namespace ptf {

// GetMemo declines kPropSize for a BLOB so that GetBlobProperty can hand the same number on to
// BlobGetProperty; that hand-over works only while both layers use one value for size.
static_assert(kPropSize == static_cast<int32_t>(kBlobPropSize),
              "a memo's size and a BLOB's size are one property");

namespace {

using fileaccess::FieldType;

// Bits of the registration's capability word that properties report.
constexpr uint32_t kCapabilityBit24 = 1u << 24;
// Each of these bits is answered as a flag through its own property; no other bit of the word is
// reported here.
constexpr uint32_t kCapabilityBit22 = 1u << 22;

// The word DESTROY carries when a property destroys the table.
constexpr int32_t kDestroyWord = 0;

// The trace log's two option bytes, and the largest value one holds.
constexpr int kFirstTraceOption = 0;
// Option numbers index the trace log's option bytes. A value must fit in a byte, so SetTraceOption
// ignores anything outside 0 to 255.
constexpr int kSecondTraceOption = 1;
constexpr int32_t kMaxOptionByte = 0xFF;

// Flags are "1" or empty, never "0", and readers test for a non-empty text, as SetEngineProperty
// does for the full-build flag.
std::string Flag(bool on) { return on ? "1" : ""; }

// The pointer's integer value in decimal. A null pointer gives "0" here, while Reference gives an
// empty text for it.
std::string Address(const void* p) {
  return std::to_string(reinterpret_cast<uintptr_t>(p));
}

// A reference as text: its address, or empty when there is none.
std::string Reference(const void* p) { return p == nullptr ? "" : Address(p); }

// A value taken as a text: values travel with a terminating zero, and a
// text ends at its first zero.
std::string TextValue(std::string_view value) {
  // For example "abc\0xy" gives "abc"; a value without a zero is taken whole.
  return std::string(value.substr(0, value.find('\0')));
}

bool Has(const DriverTable& t, uint32_t bits) { return (t.state & bits) != 0; }

const DriverRegistration& Registration(const DriverTable& t) {
  return t.registration != nullptr ? *t.registration : PtfRegistration();
}

std::string DriverName(const DriverTable& t) {
  const auto& name = Registration(t).name;
  // The registration's name is a fixed array that need not end with a zero, so strnlen bounds the
  // length by the array's size.
  return std::string(name.data(), strnlen(name.data(), name.size()));
}

// Creates the log on first use, named after the driver. Setters that need a log call this; getters
// test TraceOn or the pointer instead, so reading a property never creates a log.
fileaccess::TraceLog& Trace(DriverTable& t) {
  if (t.trace == nullptr) {
    t.trace =
        std::make_unique<fileaccess::TraceLog>(t.engine->fs(), DriverName(t));
  }
  return *t.trace;
}

bool TraceOn(const DriverTable& t) {
  return t.trace != nullptr && t.trace->on();
}

// Item `number` (1-based) of a table's fields or memos, or null.
template <class Item>
Item* Numbered(std::vector<Item>& items, int64_t number) {
  // Counts from 1: 0, negative numbers and numbers past the end give null. The 64-bit number lets
  // callers negate any 32-bit index without overflow.
  if (number < 1 || number > static_cast<int64_t>(items.size())) {
    return nullptr;
  }
  return &items[static_cast<size_t>(number - 1)];
}

PtfMemo* MemoNumbered(DriverTable& t, int64_t number) {
  return Numbered(t.memos, number);
}

PtfField* FieldNumbered(DriverTable& t, int64_t number) {
  return Numbered(t.fields, number);
}

// The memo number of the BLOB that a negative `index` addresses, or nullopt
// when it addresses no BLOB.
std::optional<uint32_t> BlobAtIndex(DriverTable& t, int32_t index) {
  // Index -2 addresses memo 2, which must also be a BLOB; a plain memo or a missing one gives
  // nullopt. A positive index becomes a negative number here and so always gives nullopt.
  const int64_t number = -static_cast<int64_t>(index);
  const PtfMemo* m = MemoNumbered(t, number);
  if (m == nullptr || !m->is_blob()) return std::nullopt;
  return static_cast<uint32_t>(number);
}

bool InCodeList(std::span<const uint8_t> codes, int32_t code) {
  return std::find(codes.begin(), codes.end(), code) != codes.end();
}

size_t CountMemos(const DriverTable& t, bool blobs) {
  return static_cast<size_t>(std::count_if(
      t.memos.begin(), t.memos.end(),
      [blobs](const PtfMemo& m) { return m.is_blob() == blobs; }));
}

// --- Getters per level ------------------------------------------------------

std::optional<int> GetTable(DriverTable& t, int32_t property,
                            std::string* answer) {
  // Returns 0 once the property is answered, the records layer's code for the file size, and
  // nullopt for a property that has no meaning at table level.
  switch (property) {
    case kPropCurrentKey: {
      // While a deferred build runs, the key reported is the build's key rather than the table's
      // current key.
      const PtfKey* key =
          Has(t, TableState::kBuildRunning) ? t.deferred.key : t.current_key;
      *answer = Reference(key == nullptr ? nullptr : key->descriptor);
      return 0;
    }
    case kPropTableNumber: {
      const fileaccess::FileDescriptor* d = t.descriptor;
      int32_t number = 0;
      // A logged-out table keeps its number in the descriptor's open record; otherwise the number
      // kept for the thread is read, or 0 when there is none.
      if (d != nullptr && Has(t, TableState::kLoggedOut) &&
          d->open_record != nullptr) {
        number = d->open_record->number;
      } else if (d != nullptr) {
        number = fileaccess::ThreadTableNumber(d).value_or(0);
      }
      *answer = std::to_string(number);
      return 0;
    }
    case kPropTraceFile:
      *answer = TraceOn(t) ? t.trace->file_name() : "";
      return 0;
    case kPropWatched:
      *answer = Flag(Has(t, TableState::kWatched));
      return 0;
    case kPropHeld:
      *answer = Flag(Has(t, TableState::kHeld));
      return 0;
    case kPropProgress:
      *answer = Flag(Has(t, TableState::kBuildRunning));
      return 0;
    case kPropProgressValue:
      *answer = std::to_string(
          Has(t, TableState::kBuildRunning) ? t.progress_value : 0);
      return 0;
    case kPropDriverName:
      *answer = DriverName(t);
      return 0;
    case kPropCapability24:
      *answer = Flag((Registration(t).capabilities & kCapabilityBit24) != 0);
      return 0;
    case kPropCapability22:
      *answer = Flag((Registration(t).capabilities & kCapabilityBit22) != 0);
      return 0;
    case kPropKeyCount:
      *answer = std::to_string(t.keys.size());
      return 0;
    case kPropBlobCount:
      *answer = std::to_string(CountMemos(t, /*blobs=*/true));
      return 0;
    case kPropMemoCount:
      *answer = std::to_string(CountMemos(t, /*blobs=*/false));
      return 0;
    case kPropFieldCount:
      *answer = std::to_string(t.fields.size());
      return 0;
    case kPropEncrypt:
      *answer = Flag((t.attributes & TableAttr::kEncrypt) != 0);
      return 0;
    case kPropDriverString:
      *answer = t.driver_string;
      return 0;
    case kPropOwner:
      *answer = t.owner;
      return 0;
    case kPropName:
      *answer = t.name;
      return 0;
    case kPropLabel:
      *answer = t.chosen_table_name;
      return 0;
    case kPropOem:
      *answer = Flag(t.is_oem());
      return 0;
    case kPropReclaim:
      *answer = Flag((t.attributes & TableAttr::kReclaim) != 0);
      return 0;
    case kPropTraceOption1:
    case kPropTraceOption2: {
      const int option = property == kPropTraceOption1 ? kFirstTraceOption
                                                       : kSecondTraceOption;
      *answer = Flag(t.trace != nullptr && t.trace->option(option) != 0);
      return 0;
    }
    case kPropRemoteName:
      *answer = t.remote_name;
      return 0;
    case kPropFileSize: {
      t.history |= StateHistory::kClearError;
      int64_t size = 0;
      // On failure the answer stays empty, since GetCommonProperty cleared it, and the error code
      // is returned.
      const int rc = Bytes(t, &size);
      if (rc == 0) *answer = std::to_string(size);
      return rc;
    }
    case kPropRecordInfo: {
      // Answers buffer:length:layout, each address in decimal, with the layout as "0" when the
      // table has no descriptor.
      const void* layout = t.descriptor == nullptr
                               ? nullptr
                               : t.descriptor->record_layout.data();
      *answer = Address(t.record_buffer) + ":" +
                std::to_string(t.record_length) + ":" + Address(layout);
      return 0;
    }
    case kPropDestroyHook:
      *answer = Flag(t.descriptor != nullptr &&
                     t.descriptor->destroy_hook != nullptr);
      return 0;
    case kPropThread:
      *answer = Flag(t.is_thread());
      return 0;
    case kPropCreate:
      *answer = Flag((t.attributes & TableAttr::kCreate) != 0);
      return 0;
    default:
      return std::nullopt;
  }
}

std::optional<int> GetField(const PtfField& f, int32_t property,
                            std::string* answer) {
  // PDECIMAL counts as decimal for the size only; places are answered for DECIMAL alone.
  const bool decimal =
      f.type == FieldType::kDecimal || f.type == FieldType::kPdecimal;
  // For an array this is the size of one element: a 20-byte field of 4 elements gives 5. An
  // element count of 0 takes the whole size.
  const uint32_t element_size =
      f.element_count == 0 ? f.size : f.size / f.element_count;
  switch (property) {
    case kPropFieldCount:
      *answer =
          std::to_string(f.type == FieldType::kGroup ? f.member_count : 1u);
      return 0;
    case kPropName:
      *answer = f.name != f.label ? f.name : "";
      return 0;
    case kPropLabel:
      *answer = f.label;
      return 0;
    case kPropPlaces:
      *answer = f.type == FieldType::kDecimal ? std::to_string(f.places) : "";
      return 0;
    case kPropElements:
      *answer = std::to_string(f.element_count < 2 ? 0 : f.element_count);
      return 0;
    case kPropOverIndex:
      *answer = std::to_string(f.over_index);
      return 0;
    case kPropPicture:
      *answer = f.picture;
      return 0;
    case kPropType:
      *answer = std::string(fileaccess::FieldTypeName(f.type));
      return 0;
    // A decimal element of 5 bytes answers 9 digits; any other field answers its element size in
    // bytes.
    case kPropSize:
      // A decimal's bytes hold two digits each, less one for the sign.
      *answer = std::to_string(decimal ? element_size * 2 - 1 : element_size);
      return 0;
    default:
      return std::nullopt;
  }
}

std::optional<int> GetMemo(DriverTable& t, const PtfMemo& m, int32_t property,
                           std::string* answer) {
  switch (property) {
    case kPropName:
      *answer = m.external_name;
      return 0;
    case kPropLabel:
      *answer = m.label;
      return 0;
    case kPropBinary:
      *answer = Flag(m.is_binary());
      return 0;
    case kPropValue:
    case kPropValueToo:
      if (m.is_blob()) {
        // A BLOB's bytes are copied whole, zeros included, while a memo copies its fixed size. A
        // memo without a value buffer leaves the answer as it was.
        answer->assign(m.blob.begin(), m.blob.end());
      } else if (m.value != nullptr) {
        answer->assign(m.value, m.size);
      }
      return 0;
    case kPropType:
      *answer = m.is_blob() ? "BLOB" : "MEMO";
      return 0;
    case kPropSize:
      // GetBlobProperty passes a declined size on to BlobGetProperty; through GetCommonProperty
      // the nullopt reaches the caller.
      if (m.is_blob()) return std::nullopt;  // the records layer answers
      *answer = std::to_string(m.size);
      return 0;
    case kPropMemoRef:
      // Only a BLOB gets a reference, descriptor-address:number. The number is the memo
      // descriptor's, or memo_number plus one when the memo has no descriptor; a plain memo
      // answers an empty text with 0.
      if (m.is_blob()) {
        const uint32_t number = m.descriptor != nullptr
                                    ? m.descriptor->memo_number
                                    : m.memo_number + 1u;
        *answer = Address(t.descriptor) + ":" + std::to_string(number);
      }
      return 0;
    default:
      return std::nullopt;
  }
}

// --- Setters per level ------------------------------------------------------

std::optional<int> SetTableNumber(DriverTable& t,
                                  fileaccess::FileDescriptor* descriptor,
                                  std::string_view value) {
  // Needs an open table, and an unparsable value is ignored with 0. A negative number forgets the
  // thread's table number and zeroes the open record's copy. Any other number is kept for the
  // thread first and copied to the record only when keeping it succeeded.
  if (!Has(t, TableState::kOpen)) return fileaccess::kErrFileNotOpen;
  const std::optional<int32_t> number = ParsePropertyNumber(value);
  if (!number) return 0;
  fileaccess::OpenRecord* record = descriptor->open_record;
  if (*number < 0) {
    fileaccess::ForgetThreadTableNumber(descriptor);
    if (record != nullptr) record->number = 0;
    return 0;
  }
  if (!fileaccess::KeepThreadTableNumber(descriptor, *number)) {
    return fileaccess::kErrUnableToLogTransaction;
  }
  if (record != nullptr) record->number = *number;
  return 0;
}

// Sets or clears attribute `bit` by a numeric value (not 0: set).
int SetAttribute(DriverTable& t, uint8_t bit, std::string_view value) {
  const std::optional<int32_t> number = ParsePropertyNumber(value);
  if (!number) return 0;
  // Any non-zero number sets the bit, so "2" and "-1" both set it; "0" clears it, and text that
  // does not parse leaves it as it was.
  t.attributes = *number != 0 ? static_cast<uint8_t>(t.attributes | bit)
                              : static_cast<uint8_t>(t.attributes & ~bit);
  return 0;
}

// A text taken from the declaration at every OPEN, replaced by a property:
// from now on the declaration's text is no longer copied in.
int SetOverride(DriverTable& t, std::string* text, uint32_t override_bit,
                std::string_view value) {
  *text = TextValue(value);
  // The override bit is set even when the new text is empty, so an empty value still keeps the
  // declaration's text from being copied back in.
  t.overrides |= override_bit;
  return 0;
}

int SetProgress(DriverTable& t, std::string_view value) {
  const std::optional<int32_t> number = ParsePropertyNumber(value);
  if (!number) return 0;
  if (*number == 0) {
    t.state &= ~TableState::kProgressEvents;
    return 0;
  }
  // Any non-zero number flips the bit rather than setting it, so a second non-zero value in a row
  // turns progress events off again; the interval still follows the newest value.
  t.state ^= TableState::kProgressEvents;
  // The percent is clamped into range first. kMaxProgressPercent gives an interval of 1, and each
  // percent lower adds one to the interval.
  const int32_t percent =
      std::clamp(*number, kMinProgressPercent, kMaxProgressPercent);
  t.progress_interval =
      static_cast<uint16_t>(kMaxProgressPercent + 1 - percent);
  return 0;
}

int SetTraceFile(DriverTable& t, std::string_view value) {
  const std::string file_name = TextValue(value);
  // An empty name closes any open log but keeps the log object; when there is no log nothing
  // happens.
  if (file_name.empty()) {
    if (t.trace != nullptr) t.trace->Close();
    return 0;
  }
  // A log that cannot be opened stays off; tracing never fails the
  // operation.
  fileaccess::TraceLog& trace = Trace(t);
  // The declaration is written only into a log that opened, and only when the table has a
  // descriptor.
  if (trace.Open(file_name) && t.descriptor != nullptr) {
    trace.WriteDeclaration(*t.descriptor);
  }
  return 0;
}

int SetTraceOption(DriverTable& t, int option, std::string_view value) {
  const std::optional<int32_t> number = ParsePropertyNumber(value);
  // Unparsable values and values outside one byte are ignored and still return 0; a valid value
  // creates the log if needed.
  if (!number || *number < 0 || *number > kMaxOptionByte) return 0;
  Trace(t).set_option(option, static_cast<uint8_t>(*number));
  return 0;
}

// Destroys the table and hands its descriptor to the driver change.
int ChangeDriver(DriverTable*& t, fileaccess::FileDescriptor* descriptor,
                 std::string_view value) {
  // Only a closed table changes driver; an unparsable number returns 0 with the table untouched.
  if (Has(*t, TableState::kOpen)) return fileaccess::kErrFileAlreadyOpen;
  const std::optional<int32_t> number = ParsePropertyNumber(value);
  if (!number) return 0;
  // The PTF driver is known by its number unless the program gave that
  // number to a driver of its own.
  static std::once_flag registered;
  std::call_once(registered, [] {
    if (fileaccess::FindDriver(kPtfDriverNumber) == nullptr) {
      fileaccess::RegisterDriver(kPtfDriverNumber, PtfRegistration().entry);
    }
  });
  // After Destroy the table no longer exists, so t is nulled and the caller of SetCommonProperty
  // sees the null through the reference. The code returned depends only on the result of
  // ChangeDriver.
  fileaccess::Destroy(descriptor, kDestroyWord);
  t = nullptr;
  return fileaccess::ChangeDriver(descriptor, *number)
             ? 0
             : fileaccess::kErrInvalidRecordDeclaration;
}

std::optional<int> SetTable(DriverTable*& t,
                            fileaccess::FileDescriptor* descriptor,
                            int32_t property, std::string_view value) {
  DriverTable& table = *t;
  switch (property) {
    case kPropTableNumber:
      return SetTableNumber(table, descriptor, value);
    case kPropTraceLine:
      if (TraceOn(table)) table.trace->WriteLine(TextValue(value));
      return 0;
    case kPropTraceFile:
      return SetTraceFile(table, value);
    case kPropProgress:
      return SetProgress(table, value);
    case kPropDriverName:
      return fileaccess::kErrUnsupportedDriverFunction;
    case kPropEncrypt:
      return SetAttribute(table, TableAttr::kEncrypt, value);
    case kPropDriverString:
      return SetOverride(table, &table.driver_string,
                         TableOverride::kDriverString, value);
    case kPropOwner:
      return SetOverride(table, &table.owner, TableOverride::kOwner, value);
    case kPropName:
      return SetOverride(table, &table.name, TableOverride::kName, value);
    case kPropOem:
      return SetAttribute(table, TableAttr::kOem, value);
    case kPropTraceOption1:
      return SetTraceOption(table, kFirstTraceOption, value);
    case kPropTraceOption2:
      return SetTraceOption(table, kSecondTraceOption, value);
    case kPropChangeDriver:
      return ChangeDriver(t, descriptor, value);
    default:
      return std::nullopt;
  }
}

std::optional<int> SetField(PtfField& f, int32_t property,
                            std::string_view value) {
  if (property != kPropName) return std::nullopt;
  // A name equal to the label marks the field as having no external name, matching GetField, which
  // then answers an empty name.
  f.name = TextValue(value);
  f.no_external_name = f.name == f.label ? 1 : 0;
  return 0;
}

std::optional<int> SetMemo(DriverTable& t, PtfMemo& m, uint32_t number,
                           int32_t property, std::string_view value) {
  switch (property) {
    case kPropName:
      m.external_name = TextValue(value);
      return 0;
    case kPropValue:
    case kPropValueToo:
      // A BLOB takes the value's raw bytes, zeros included, through the records layer. A memo
      // stores the text up to the first zero into its fixed buffer, and a memo without a buffer
      // ignores the value.
      if (m.is_blob()) {
        return SetBlobContents(
            t, number,
            {reinterpret_cast<const uint8_t*>(value.data()), value.size()});
      }
      if (m.value != nullptr) {
        fileaccess::StoreFixed(TextValue(value), m.value, m.size);
      }
      return 0;
    default:
      return std::nullopt;
  }
}

}  // namespace

// Accepts decimal text with spaces around it and an optional sign: "  42 " gives 42 and "+7" gives
// 7. Empty or all-space text, "+", "+-3", "4x" and numbers beyond int32 give nullopt.
std::optional<int32_t> ParsePropertyNumber(std::string_view text) {
  const size_t first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return std::nullopt;
  text = text.substr(first, text.find_last_not_of(' ') - first + 1);
  // from_chars takes no plus sign, so a leading one is dropped; before a minus it is kept, which
  // makes the parse fail.
  if (text.size() > 1 && text.front() == '+' && text[1] != '-') {
    text.remove_prefix(1);
  }
  int32_t number = 0;
  const auto [end, error] =
      std::from_chars(text.data(), text.data() + text.size(), number);
  // The whole text must be a number: trailing characters make it fail rather than end the number.
  if (error != std::errc() || end != text.data() + text.size()) {
    return std::nullopt;
  }
  return number;
}

std::optional<int> GetCommonProperty(DriverTable& t, int32_t property,
                                     int32_t index, std::string* answer) {
  answer->clear();
  switch (property) {
    // These properties use the index as a code or number of their own rather than as a level, so
    // they are answered before the level is chosen.
    case kPropSupportedOp:
      *answer = Flag(InCodeList(SupportedOperationCodes(), index));
      return 0;
    case kPropSupportedType:
      *answer = Flag(InCodeList(SupportedFieldTypes(), index));
      return 0;
    case kPropKeyRef: {
      // Keys count from 1; an index out of range answers an empty text with 0 rather than nullopt.
      const bool known =
          index >= 1 && static_cast<size_t>(index) <= t.keys.size();
      *answer =
          known ? Reference(t.keys[static_cast<size_t>(index - 1)].descriptor)
                : "";
      return 0;
    }
    case kPropMemoRef: {
      // Either sign addresses the memo, so 3 and -3 both mean memo 3; a missing memo gives
      // nullopt.
      const PtfMemo* m = MemoNumbered(t, std::abs(static_cast<int64_t>(index)));
      if (m == nullptr) return std::nullopt;
      return GetMemo(t, *m, property, answer);
    }
    default:
      break;
  }
  // Index 0 is the table, 5 the fifth field and -2 the second memo; a field or memo that does not
  // exist gives nullopt.
  if (index == 0) return GetTable(t, property, answer);
  if (index > 0) {
    const PtfField* f = FieldNumbered(t, index);
    if (f == nullptr) return std::nullopt;
    return GetField(*f, property, answer);
  }
  const PtfMemo* m = MemoNumbered(t, -static_cast<int64_t>(index));
  if (m == nullptr) return std::nullopt;
  return GetMemo(t, *m, property, answer);
}

std::optional<int> SetCommonProperty(DriverTable*& t,
                                     fileaccess::FileDescriptor* descriptor,
                                     int32_t property, int32_t index,
                                     std::string_view value) {
  // A table that a property destroyed, as a driver change does, has nothing left to set.
  if (t == nullptr) return std::nullopt;
  if (index == 0) return SetTable(t, descriptor, property, value);
  if (index > 0) {
    PtfField* f = FieldNumbered(*t, index);
    if (f == nullptr) return std::nullopt;
    return SetField(*f, property, value);
  }
  const int64_t number = -static_cast<int64_t>(index);
  PtfMemo* m = MemoNumbered(*t, number);
  if (m == nullptr) return std::nullopt;
  // The memo number is passed on so that a BLOB's contents reach the records layer under it.
  return SetMemo(*t, *m, static_cast<uint32_t>(number), property, value);
}

std::optional<int> GetEngineProperty(DriverTable& t, int32_t property,
                                     int32_t index, std::string* answer) {
  answer->clear();
  // At index 0 only the full-build flag is known. A negative index must name a BLOB, and any
  // positive index gives nullopt through BlobAtIndex.
  if (index == 0) {
    if (property != kPropFullBuild) return std::nullopt;
    *answer = Flag(t.full_build());
    return 0;
  }
  const std::optional<uint32_t> blob = BlobAtIndex(t, index);
  if (!blob) return std::nullopt;
  return BlobGetProperty(t, *blob, static_cast<uint32_t>(property), answer);
}

std::optional<int> SetEngineProperty(DriverTable& t, int32_t property,
                                     int32_t index, std::string_view value) {
  if (index == 0) {
    if (property != kPropFullBuild) return std::nullopt;
    // Any non-empty text sets the flag, "0" included; only an empty text clears it.
    t.set_full_build(!TextValue(value).empty());
    return 0;
  }
  const std::optional<uint32_t> blob = BlobAtIndex(t, index);
  if (!blob) return std::nullopt;
  return BlobSetProperty(t, *blob, static_cast<uint32_t>(property), value);
}

int GetKeyProperty(DriverTable& /*t*/, const PtfKey& key, int32_t property,
                   int32_t component, std::string* answer) {
  answer->clear();
  // Components count from 1; a component out of range leaves the component properties empty. The
  // function returns 0 even for an unknown property, whose answer stays empty.
  const PtfKeyComponent* c =
      component >= 1 && static_cast<size_t>(component) <= key.components.size()
          ? &key.components[static_cast<size_t>(component - 1)]
          : nullptr;
  switch (property) {
    case kPropName:
      *answer = key.external_name;
      break;
    case kPropLabel:
      *answer = key.label;
      break;
    case kPropComponents:
      *answer = std::to_string(key.components.size());
      break;
    case kPropDupOrIndex:
      *answer = Flag((key.attributes & (KeyAttr::kDup | KeyAttr::kIndex)) != 0);
      break;
    case kPropOpt:
      *answer = Flag((key.attributes & KeyAttr::kOpt) != 0);
      break;
    case kPropNocase:
      *answer = Flag((key.attributes & KeyAttr::kNocase) != 0);
      break;
    case kPropPrimary:
      *answer = Flag((key.attributes & KeyAttr::kPrimary) != 0);
      break;
    case kPropComponentField:
      // The component's field is reported counted from 1, so field 0 reads "1".
      if (c != nullptr) *answer = std::to_string(c->field + 1);
      break;
    case kPropDescending:
      if (c != nullptr) *answer = Flag(c->descending);
      break;
    case kPropKeyOwner:
      *answer = Reference(key.descriptor == nullptr ? nullptr
                                                    : key.descriptor->owner);
      break;
    case kPropType:
      *answer = (key.attributes & KeyAttr::kIndex) != 0 ? "INDEX" : "KEY";
      break;
    default:
      break;
  }
  return 0;
}

int GetBlobProperty(DriverTable& t, uint32_t number, int32_t property,
                    std::string* answer) {
  answer->clear();
  // The memo level answers first; when it declines, or no memo has this number, the records layer
  // answers.
  if (const PtfMemo* m = MemoNumbered(t, number); m != nullptr) {
    if (auto rc = GetMemo(t, *m, property, answer)) return *rc;
  }
  return BlobGetProperty(t, number, static_cast<uint32_t>(property), answer);
}

int SetBlobProperty(DriverTable& t, uint32_t number, int32_t property,
                    std::string_view value) {
  // Setting goes the same way: SetMemo first, and BlobSetProperty for what it declines, such as
  // any property other than the name and the value.
  if (PtfMemo* m = MemoNumbered(t, number); m != nullptr) {
    if (auto rc = SetMemo(t, *m, number, property, value)) return *rc;
  }
  return BlobSetProperty(t, number, static_cast<uint32_t>(property), value);
}

}  // namespace ptf
