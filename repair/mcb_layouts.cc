/*
 * Builds the two declarations of table MCB from static rows of fields, keys and memos. LayoutOf
 * turns field rows into RecordLayout bytes and checks each size against its type. Declare adds the
 * shared name reference, attributes, record length, keys resolved from labels to 1-based field
 * positions, and memos. McbDeclarations returns them MCB first, the order that kMcbTable and
 * kMcb21P4P0Table index, and McbTables holds them in one TableTemplate whose Table() gives the
 * calling thread its copies. Recno and SetRecno work on the LONG at offset 0, the same place in
 * both layouts.
 */
#include "repair/mcb_layouts.h"

#include <initializer_list>
#include <stdexcept>
#include <string>

#include "fileaccess/field_types.h"
#include "fileaccess/record_layout.h"

namespace repair {

namespace {

using fileaccess::FieldType;
using fileaccess::kKeyDup;
using fileaccess::kKeyNocase;
using fileaccess::kKeyOpt;

// The rows below use these short names; each keeps the value of the fileaccess constant it names,
// so the key attributes combine the same bits.
constexpr FieldType kByte = FieldType::kByte;
constexpr FieldType kShort = FieldType::kShort;
constexpr FieldType kLong = FieldType::kLong;
constexpr FieldType kReal = FieldType::kReal;
constexpr FieldType kString = FieldType::kString;
constexpr uint32_t kDup = kKeyDup;
constexpr uint32_t kOpt = kKeyOpt;
constexpr uint32_t kNocase = kKeyNocase;

// One field of a record layout, in record order: its label, its type and its byte size, which
// LayoutOf checks against the type's fixed size.
struct FieldRow {
  const char* label;
  FieldType type;
  uint32_t size;
};

// One key. Its components are field labels in the key's own order, which need not be field order;
// Declare turns each into that field's 1-based position in the same table's field rows.
struct KeyRow {
  const char* label;
  uint32_t attributes;
  std::initializer_list<const char*> components;  // field labels
};

// One memo, with the declared size that Declare copies into the MemoDeclaration unchanged.
struct MemoRow {
  const char* label;
  uint32_t size;
};

// MCB, release 21.4.0.
const FieldRow kMcbFields[] = {
    {"MCB:RECNO", kLong, 4},
    {"MCB:WRITEDOPE", kString, 12},
    {"MCB:WRITESITE", kByte, 1},
    {"MCB:BASEDON", kLong, 4},
    {"MCB:BASEDONEDITED", kLong, 4},
    {"MCB:EDITED", kLong, 4},
    {"MCB:LIKEROOT", kLong, 4},
    {"MCB:ASSEMBLY", kLong, 4},
    {"MCB:PROCESS", kLong, 4},
    {"MCB:RANK", kLong, 4},
    {"MCB:DISABLED", kByte, 1},
    {"MCB:RECTYPE", kString, 1},
    {"MCB:SUBTYPE", kString, 1},
    {"MCB:ITEMNAME", kString, 64},
    {"MCB:LIKEPROCESS", kLong, 4},
    {"MCB:LOCATION", kLong, 4},
    {"MCB:PARTGROUP", kLong, 4},
    {"MCB:MATERIAL", kLong, 4},
    {"MCB:QUANTITY", kString, 12},
    {"MCB:LENGTH", kString, 12},
    {"MCB:WIDTH", kString, 12},
    {"MCB:HEIGHT", kString, 12},
    {"MCB:CYCLESEXTRA", kReal, 8},
    {"MCB:LENGTHEXTRA", kString, 12},
    {"MCB:WIDTHEXTRA", kString, 12},
    {"MCB:CONDITIONALEXTRALENGTH", kByte, 1},
    {"MCB:CONDITIONALEXTRAWIDTH", kByte, 1},
    {"MCB:CUTWIDTH", kString, 12},
    {"MCB:ROTATEALLOWED", kByte, 1},
    {"MCB:ISNONSTOCKED", kByte, 1},
    {"MCB:OPCOUNT", kLong, 4},
    {"MCB:NUP", kLong, 4},
    {"MCB:FRACTIONALMARGIN", kReal, 8},
    {"MCB:REJECTRATE", kReal, 8},
    {"MCB:RESGROUP", kLong, 4},
    {"MCB:RESOURCE", kLong, 4},
    {"MCB:QTIME", kString, 12},
    {"MCB:STEPSETUPTIME", kString, 12},
    {"MCB:ITERATIONTIME", kString, 12},
    {"MCB:DWELLTIME", kShort, 2},
    {"MCB:USEQTYPERSPEC", kString, 12},
    {"MCB:USELENSETPERSPEC", kString, 12},
    {"MCB:USEWIDCYCPERSPEC", kString, 12},
    {"MCB:USEHEIGHTPERSPEC", kString, 12},
    {"MCB:USEEXPRPRUNE", kByte, 1},
    {"MCB:USEEXPRRESOURCE", kByte, 1},
    {"MCB:USEEXPRMATERIAL", kByte, 1},
    {"MCB:USEEXPRQUANTITY", kByte, 1},
    {"MCB:USEEXPRLENGTHSETUP", kByte, 1},
    {"MCB:USEEXPRWIDTHCYCLE", kByte, 1},
    {"MCB:USEEXPRHEIGHT", kByte, 1},
    {"MCB:USEEXPROPCOUNT", kByte, 1},
    {"MCB:USEEXPRLIKEPROCESS", kByte, 1},
    {"MCB:USEEXPRNOTES", kByte, 1},
    {"MCB:QUALPRUNE", kLong, 4},
    {"MCB:QUALRESOURCE", kLong, 4},
    {"MCB:QUALMATERIAL", kLong, 4},
    {"MCB:QUALQUANTITY", kLong, 4},
    {"MCB:QUALLENGTH", kLong, 4},
    {"MCB:QUALWIDTH", kLong, 4},
    {"MCB:QUALHEIGHT", kLong, 4},
    {"MCB:QUALSTEPSETUPTIME", kLong, 4},
    {"MCB:QUALITERATIONTIME", kLong, 4},
    {"MCB:QUALOPCOUNT", kLong, 4},
    {"MCB:QUALLIKEPROCESS", kLong, 4},
    {"MCB:QUALNOTES", kLong, 4},
};

// The first key, RECNOKEY, is the only one without kDup and is declared on RECNO alone; the test
// expects its attributes to be 0x0006. Every component label must match a field label exactly,
// with case, or Declare throws.
const KeyRow kMcbKeys[] = {
    {"MCB:RECNOKEY", kOpt | kNocase, {"MCB:RECNO"}},
    {"MCB:ASSEMBLYPROCESSLIKEROOTRANKKEY",
     kDup | kOpt | kNocase,
     {"MCB:ASSEMBLY", "MCB:PROCESS", "MCB:LIKEROOT", "MCB:RANK"}},
    {"MCB:RECTYPEMATERIALPARTGROUPRESOURCERESGROUPKEY",
     kDup | kOpt | kNocase,
     {"MCB:RECTYPE", "MCB:MATERIAL", "MCB:PARTGROUP", "MCB:RESOURCE",
      "MCB:RESGROUP"}},
    {"MCB:RECTYPEASSEMBLYPROCESSITEMNAMEKEY",
     kDup | kOpt | kNocase,
     {"MCB:RECTYPE", "MCB:ASSEMBLY", "MCB:PROCESS", "MCB:ITEMNAME"}},
    {"MCB:LIKEPROCESSRECTYPESUBTYPEASSEMBLYKEY",
     kDup | kOpt | kNocase,
     {"MCB:LIKEPROCESS", "MCB:RECTYPE", "MCB:SUBTYPE", "MCB:ASSEMBLY"}},
    {"MCB:BASEDONRIKEY", kDup | kOpt, {"MCB:BASEDON"}},
    {"MCB:LIKEROOTRIKEY", kDup | kOpt, {"MCB:LIKEROOT"}},
    {"MCB:PROCESSRIKEY", kDup | kOpt, {"MCB:PROCESS"}},
    {"MCB:LOCATIONRIKEY", kDup | kOpt, {"MCB:LOCATION"}},
    {"MCB:PARTGROUPRIKEY", kDup | kOpt, {"MCB:PARTGROUP"}},
    {"MCB:MATERIALRIKEY", kDup | kOpt, {"MCB:MATERIAL"}},
    {"MCB:QUANTITYRIKEY", kDup | kOpt, {"MCB:QUANTITY"}},
    {"MCB:LENGTHRIKEY", kDup | kOpt, {"MCB:LENGTH"}},
    {"MCB:WIDTHRIKEY", kDup | kOpt, {"MCB:WIDTH"}},
    {"MCB:HEIGHTRIKEY", kDup | kOpt, {"MCB:HEIGHT"}},
    {"MCB:LENGTHEXTRARIKEY", kDup | kOpt, {"MCB:LENGTHEXTRA"}},
    {"MCB:WIDTHEXTRARIKEY", kDup | kOpt, {"MCB:WIDTHEXTRA"}},
    {"MCB:CUTWIDTHRIKEY", kDup | kOpt, {"MCB:CUTWIDTH"}},
    {"MCB:RESGROUPRIKEY", kDup | kOpt, {"MCB:RESGROUP"}},
    {"MCB:RESOURCERIKEY", kDup | kOpt, {"MCB:RESOURCE"}},
    {"MCB:QTIMERIKEY", kDup | kOpt, {"MCB:QTIME"}},
    {"MCB:STEPSETUPTIMERIKEY", kDup | kOpt, {"MCB:STEPSETUPTIME"}},
    {"MCB:ITERATIONTIMERIKEY", kDup | kOpt, {"MCB:ITERATIONTIME"}},
    {"MCB:USEQTYPERSPECRIKEY", kDup | kOpt, {"MCB:USEQTYPERSPEC"}},
    {"MCB:USELENSETPERSPECRIKEY", kDup | kOpt, {"MCB:USELENSETPERSPEC"}},
    {"MCB:USEWIDCYCPERSPECRIKEY", kDup | kOpt, {"MCB:USEWIDCYCPERSPEC"}},
    {"MCB:USEHEIGHTPERSPECRIKEY", kDup | kOpt, {"MCB:USEHEIGHTPERSPEC"}},
    {"MCB:QUALPRUNERIKEY", kDup | kOpt, {"MCB:QUALPRUNE"}},
    {"MCB:QUALRESOURCERIKEY", kDup | kOpt, {"MCB:QUALRESOURCE"}},
    {"MCB:QUALMATERIALRIKEY", kDup | kOpt, {"MCB:QUALMATERIAL"}},
    {"MCB:QUALQUANTITYRIKEY", kDup | kOpt, {"MCB:QUALQUANTITY"}},
    {"MCB:QUALLENGTHRIKEY", kDup | kOpt, {"MCB:QUALLENGTH"}},
    {"MCB:QUALWIDTHRIKEY", kDup | kOpt, {"MCB:QUALWIDTH"}},
    {"MCB:QUALHEIGHTRIKEY", kDup | kOpt, {"MCB:QUALHEIGHT"}},
    {"MCB:QUALSTEPSETUPTIMERIKEY", kDup | kOpt, {"MCB:QUALSTEPSETUPTIME"}},
    {"MCB:QUALITERATIONTIMERIKEY", kDup | kOpt, {"MCB:QUALITERATIONTIME"}},
    {"MCB:QUALOPCOUNTRIKEY", kDup | kOpt, {"MCB:QUALOPCOUNT"}},
    {"MCB:QUALLIKEPROCESSRIKEY", kDup | kOpt, {"MCB:QUALLIKEPROCESS"}},
    {"MCB:QUALNOTESRIKEY", kDup | kOpt, {"MCB:QUALNOTES"}},
};

// Eight memos here against seven in the old layout: EXPRRESOURCE has no counterpart and is left
// out of kCopiedMemos, while the other seven keep their sizes, 8192 for NOTES and 1024 for each
// EXPR memo.
const MemoRow kMcbMemos[] = {
    {"MCB:NOTES", 8192},          {"MCB:EXPRPRUNE", 1024},
    {"MCB:EXPRRESOURCE", 1024},   {"MCB:EXPRMATERIAL", 1024},
    {"MCB:EXPRQUANTITY", 1024},   {"MCB:EXPRLENGTHSETUP", 1024},
    {"MCB:EXPRWIDTHCYCLE", 1024}, {"MCB:EXPRHEIGHT", 1024},
};

// MCB:21:4:0, release 21.3.12.
const FieldRow kMcb21P4P0Fields[] = {
    {"MCB21P4P0:RECNO", kLong, 4},
    {"MCB21P4P0:WRITEDOPE", kString, 12},
    {"MCB21P4P0:WRITESITE", kByte, 1},
    {"MCB21P4P0:ASSEMBLY", kLong, 4},
    {"MCB21P4P0:PROCESS", kLong, 4},
    {"MCB21P4P0:RANK", kLong, 4},
    {"MCB21P4P0:DISABLED", kByte, 1},
    {"MCB21P4P0:RECTYPE", kString, 1},
    {"MCB21P4P0:SUBTYPE", kString, 1},
    {"MCB21P4P0:ITEMNAME", kString, 64},
    {"MCB21P4P0:LOCATION", kLong, 4},
    {"MCB21P4P0:PARTGROUP", kLong, 4},
    {"MCB21P4P0:MATERIAL", kLong, 4},
    {"MCB21P4P0:QUANTITY", kString, 12},
    {"MCB21P4P0:LENGTH", kString, 12},
    {"MCB21P4P0:WIDTH", kString, 12},
    {"MCB21P4P0:HEIGHT", kString, 12},
    {"MCB21P4P0:CYCLESEXTRA", kReal, 8},
    {"MCB21P4P0:LENGTHEXTRA", kString, 12},
    {"MCB21P4P0:WIDTHEXTRA", kString, 12},
    {"MCB21P4P0:CONDITIONALEXTRALENGTH", kByte, 1},
    {"MCB21P4P0:CONDITIONALEXTRAWIDTH", kByte, 1},
    {"MCB21P4P0:CUTWIDTH", kString, 12},
    {"MCB21P4P0:ROTATEALLOWED", kByte, 1},
    {"MCB21P4P0:ISNONSTOCKED", kByte, 1},
    {"MCB21P4P0:OPCOUNT", kLong, 4},
    {"MCB21P4P0:NUP", kLong, 4},
    {"MCB21P4P0:FRACTIONALMARGIN", kReal, 8},
    {"MCB21P4P0:REJECTRATE", kReal, 8},
    {"MCB21P4P0:RESGROUP", kLong, 4},
    {"MCB21P4P0:RESOURCE", kLong, 4},
    {"MCB21P4P0:QTIME", kString, 12},
    {"MCB21P4P0:STEPSETUPTIME", kString, 12},
    {"MCB21P4P0:ITERATIONTIME", kString, 12},
    {"MCB21P4P0:DWELLTIME", kShort, 2},
    {"MCB21P4P0:USEQTYPERSPEC", kString, 12},
    {"MCB21P4P0:USELENSETPERSPEC", kString, 12},
    {"MCB21P4P0:USEWIDCYCPERSPEC", kString, 12},
    {"MCB21P4P0:USEHEIGHTPERSPEC", kString, 12},
    {"MCB21P4P0:USEEXPRPRUNE", kByte, 1},
    {"MCB21P4P0:USEEXPRMATERIAL", kByte, 1},
    {"MCB21P4P0:USEEXPRQUANTITY", kByte, 1},
    {"MCB21P4P0:USEEXPRLENGTHSETUP", kByte, 1},
    {"MCB21P4P0:USEEXPRWIDTHCYCLE", kByte, 1},
    {"MCB21P4P0:USEEXPRHEIGHT", kByte, 1},
    {"MCB21P4P0:USEEXPROPCOUNT", kByte, 1},
    {"MCB21P4P0:QUALPRUNE", kString, 16},
    {"MCB21P4P0:QUALMATERIAL", kString, 16},
    {"MCB21P4P0:QUALQUANTITY", kString, 16},
    {"MCB21P4P0:QUALLENGTH", kString, 16},
    {"MCB21P4P0:QUALWIDTH", kString, 16},
    {"MCB21P4P0:QUALHEIGHT", kString, 16},
    {"MCB21P4P0:QUALSTEPSETUPTIME", kString, 16},
    {"MCB21P4P0:QUALITERATIONTIME", kString, 16},
    {"MCB21P4P0:QUALOPCOUNT", kString, 16},
};

// Twenty-four keys. This layout has no LIKEROOT, BASEDON, LIKEPROCESS or QUAL keys, so its second
// key runs over ASSEMBLY, PROCESS and RANK only.
const KeyRow kMcb21P4P0Keys[] = {
    {"MCB21P4P0:RECNOKEY", kOpt | kNocase, {"MCB21P4P0:RECNO"}},
    {"MCB21P4P0:ASSEMBLYPROCESSRANKKEY",
     kDup | kOpt | kNocase,
     {"MCB21P4P0:ASSEMBLY", "MCB21P4P0:PROCESS", "MCB21P4P0:RANK"}},
    {"MCB21P4P0:RECTYPEMATERIALPARTGROUPRESOURCERESGROUPKEY",
     kDup | kOpt | kNocase,
     {"MCB21P4P0:RECTYPE", "MCB21P4P0:MATERIAL", "MCB21P4P0:PARTGROUP",
      "MCB21P4P0:RESOURCE", "MCB21P4P0:RESGROUP"}},
    {"MCB21P4P0:RECTYPEASSEMBLYPROCESSITEMNAMEKEY",
     kDup | kOpt | kNocase,
     {"MCB21P4P0:RECTYPE", "MCB21P4P0:ASSEMBLY", "MCB21P4P0:PROCESS",
      "MCB21P4P0:ITEMNAME"}},
    {"MCB21P4P0:PROCESSRIKEY", kDup | kOpt, {"MCB21P4P0:PROCESS"}},
    {"MCB21P4P0:LOCATIONRIKEY", kDup | kOpt, {"MCB21P4P0:LOCATION"}},
    {"MCB21P4P0:PARTGROUPRIKEY", kDup | kOpt, {"MCB21P4P0:PARTGROUP"}},
    {"MCB21P4P0:MATERIALRIKEY", kDup | kOpt, {"MCB21P4P0:MATERIAL"}},
    {"MCB21P4P0:QUANTITYRIKEY", kDup | kOpt, {"MCB21P4P0:QUANTITY"}},
    {"MCB21P4P0:LENGTHRIKEY", kDup | kOpt, {"MCB21P4P0:LENGTH"}},
    {"MCB21P4P0:WIDTHRIKEY", kDup | kOpt, {"MCB21P4P0:WIDTH"}},
    {"MCB21P4P0:HEIGHTRIKEY", kDup | kOpt, {"MCB21P4P0:HEIGHT"}},
    {"MCB21P4P0:LENGTHEXTRARIKEY", kDup | kOpt, {"MCB21P4P0:LENGTHEXTRA"}},
    {"MCB21P4P0:WIDTHEXTRARIKEY", kDup | kOpt, {"MCB21P4P0:WIDTHEXTRA"}},
    {"MCB21P4P0:CUTWIDTHRIKEY", kDup | kOpt, {"MCB21P4P0:CUTWIDTH"}},
    {"MCB21P4P0:RESGROUPRIKEY", kDup | kOpt, {"MCB21P4P0:RESGROUP"}},
    {"MCB21P4P0:RESOURCERIKEY", kDup | kOpt, {"MCB21P4P0:RESOURCE"}},
    {"MCB21P4P0:QTIMERIKEY", kDup | kOpt, {"MCB21P4P0:QTIME"}},
    {"MCB21P4P0:STEPSETUPTIMERIKEY", kDup | kOpt, {"MCB21P4P0:STEPSETUPTIME"}},
    {"MCB21P4P0:ITERATIONTIMERIKEY", kDup | kOpt, {"MCB21P4P0:ITERATIONTIME"}},
    {"MCB21P4P0:USEQTYPERSPECRIKEY", kDup | kOpt, {"MCB21P4P0:USEQTYPERSPEC"}},
    {"MCB21P4P0:USELENSETPERSPECRIKEY",
     kDup | kOpt,
     {"MCB21P4P0:USELENSETPERSPEC"}},
    {"MCB21P4P0:USEWIDCYCPERSPECRIKEY",
     kDup | kOpt,
     {"MCB21P4P0:USEWIDCYCPERSPEC"}},
    {"MCB21P4P0:USEHEIGHTPERSPECRIKEY",
     kDup | kOpt,
     {"MCB21P4P0:USEHEIGHTPERSPEC"}},
};

// The old layout's seven memos, with no EXPRRESOURCE, so the third entry is EXPRMATERIAL rather
// than EXPRRESOURCE.
const MemoRow kMcb21P4P0Memos[] = {
    {"MCB21P4P0:NOTES", 8192},           {"MCB21P4P0:EXPRPRUNE", 1024},
    {"MCB21P4P0:EXPRMATERIAL", 1024},    {"MCB21P4P0:EXPRQUANTITY", 1024},
    {"MCB21P4P0:EXPRLENGTHSETUP", 1024}, {"MCB21P4P0:EXPRWIDTHCYCLE", 1024},
    {"MCB21P4P0:EXPRHEIGHT", 1024},
};

// Taking the array by reference lets the loop run over exactly N rows without a separate count
// argument.
template <size_t N>
std::vector<uint8_t> LayoutOf(const FieldRow (&rows)[N]) {
  fileaccess::RecordLayoutBuilder builder;
  for (const FieldRow& row : rows) {
    // A nonzero fixed size must equal the row's size, so a LONG row must say 4 and a REAL row 8; a
    // zero from FieldTypeFixedSize skips the check, which lets STRING rows give any size such as
    // 12, 16 or 64.
    const uint32_t fixed = fileaccess::FieldTypeFixedSize(row.type);
    if (fixed != 0 && fixed != row.size) {
      // Thrown while the declarations are built, so a row that does not fit its type stops
      // construction instead of producing a layout with wrong offsets.
      throw std::logic_error(std::string("size does not fit type: ") +
                             row.label);
    }
    fileaccess::FieldSpec field_spec;
    field_spec.type = row.type;
    field_spec.size = row.size;
    field_spec.label = row.label;
    builder.Add(std::move(field_spec));
  }
  // The builder lays the fields out in row order, each offset being the previous offset plus the
  // previous size: in MCB, ITEMNAME at 48 with 64 bytes puts LIKEPROCESS at 112, and QUALNOTES at
  // 396 with 4 bytes ends at the record length of 400.
  return builder.Finish();
}

// Declares one table; key components are resolved from field labels to
// positions in the layout.
template <size_t F, size_t K, size_t M>
fileaccess::TableDeclaration Declare(fileaccess::DriverEntry driver,
                                     std::array<char, kMcbNameSize>* name,
                                     uint32_t record_length,
                                     const FieldRow (&fields)[F],
                                     const KeyRow (&keys)[K],
                                     const MemoRow (&memos)[M]) {
  // A declaration leaves every member it does not set at its default; the test expects the driver
  // string and owner to carry no text.
  fileaccess::TableDeclaration decl;
  decl.driver_entry = driver;
  // The declaration holds the address of the shared 256-character array, not a copy, so a name
  // stored there later is what this declaration shows, as the declaration-text test checks.
  decl.name = fileaccess::TextRef::Fixed(name->data(), kMcbNameSize);
  decl.attributes = kMcbAttributes;
  decl.record_length = record_length;
  // The record length is passed in separately and is not computed from the layout, so it must
  // equal the last field's offset plus its size: 400 for MCB, 473 for the old layout.
  decl.record_layout = LayoutOf(fields);
  for (const KeyRow& row : keys) {
    fileaccess::KeyDeclaration key;
    key.label = row.label;
    key.attributes = row.attributes;
    for (const char* component : row.components) {
      // Position 0 means not found, since found positions start at 1.
      int32_t position = 0;
      // Linear search through the table's own field rows; the first field with an equal label
      // wins. Example: MCB:RECTYPE is the twelfth MCB row, index 11, so it becomes position 12.
      for (size_t i = 0; i < F; ++i) {
        if (std::string_view(fields[i].label) == component) {
          position = static_cast<int32_t>(i + 1);
          break;
        }
      }
      // A component that names no field of this table, such as a label with the other layout's
      // prefix, throws here instead of becoming position 0.
      if (position == 0) {
        throw std::logic_error(std::string("key component not a field: ") +
                               component);
      }
      key.components.push_back(position);
    }
    decl.keys.push_back(std::move(key));
  }
  // Memos keep their row order, so memos[2] is EXPRRESOURCE in MCB but EXPRMATERIAL in the old
  // layout.
  for (const MemoRow& row : memos) {
    fileaccess::MemoDeclaration memo;
    memo.label = row.label;
    // Every memo carries kMemoDeclared, which the test expects to be 0x01.
    memo.attributes = fileaccess::kMemoDeclared;
    memo.size = row.size;
    decl.memos.push_back(std::move(memo));
  }
  return decl;
}

// Fills the array with blanks, so a NAME variable holds 256 spaces until the program stores a name
// in it.
constexpr std::array<char, kMcbNameSize> Blanks() {
  std::array<char, kMcbNameSize> blanks{};
  for (char& c : blanks) c = ' ';
  return blanks;
}

}  // namespace

// One array per table, shared by all threads' copies through the address each declaration keeps;
// storing a name here changes it for every thread at once.
std::array<char, kMcbNameSize> McbName = Blanks();
std::array<char, kMcbNameSize> Mcb21P4P0Name = Blanks();

// Each call builds the layout bytes afresh from the rows.
std::vector<uint8_t> McbRecordLayout() { return LayoutOf(kMcbFields); }

std::vector<uint8_t> Mcb21P4P0RecordLayout() {
  return LayoutOf(kMcb21P4P0Fields);
}

// The push order sets the indexes: MCB at 0 and the old layout at 1, which kMcbTable and
// kMcb21P4P0Table, and so Mcb() and Mcb21P4P0(), depend on. A logic_error from Declare propagates
// out of this call.
std::vector<fileaccess::TableDeclaration> McbDeclarations(
    fileaccess::DriverEntry driver) {
  std::vector<fileaccess::TableDeclaration> tables;
  tables.push_back(Declare(driver, &McbName, kMcbRecordLength, kMcbFields,
                           kMcbKeys, kMcbMemos));
  tables.push_back(Declare(driver, &Mcb21P4P0Name, kMcb21P4P0RecordLength,
                           kMcb21P4P0Fields, kMcb21P4P0Keys, kMcb21P4P0Memos));
  return tables;
}

// The template is built once from both declarations, in the order McbDeclarations returns them.
McbTables::McbTables(fileaccess::DriverEntry driver)
    : template_(McbDeclarations(driver)) {}

// Reads RECNO through a RecordBuffer view of the table's current record; since RECNO sits at
// offset 0 in both layouts, the same call serves either table.
int32_t Recno(const fileaccess::FileDescriptor& table) {
  return fileaccess::RecordBuffer(table).GetLong(kRecnoOffset);
}

// Writes RECNO into the record buffer only; it calls no driver operation.
void SetRecno(fileaccess::FileDescriptor* table, int32_t recno) {
  fileaccess::RecordBuffer(*table).SetLong(kRecnoOffset, recno);
}

}  // namespace repair
