// The two declarations of the table MCB that the repair run uses: the
// current layout (release 21.4.0, label MCB, field prefix MCB) and the layout
// before the upgrade (release 21.3.12, label MCB:21:4:0, field prefix
// MCB21P4P0). Both name the table through a shared 256-character variable,
// carry CREATE and THREAD, and are per-thread tables of one TableTemplate, in
// the order MCB, MCB:21:4:0; the thread teardown therefore destroys
// MCB:21:4:0 first, then MCB.
#ifndef REPAIR_MCB_LAYOUTS_H_
#define REPAIR_MCB_LAYOUTS_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "fileaccess/descriptors.h"
#include "fileaccess/table_template.h"

namespace repair {

inline constexpr size_t kMcbNameSize = 256;

// The NAME variables of the two tables (mcb::Name and mcb:21:4:0::Name),
// blank-padded and shared by all threads. The program fills them before
// opening the tables.
extern std::array<char, kMcbNameSize> McbName;
extern std::array<char, kMcbNameSize> Mcb21P4P0Name;

// Driver name of both declarations.
inline constexpr std::string_view kMcbDriverName = "PTF";

inline constexpr uint8_t kMcbAttributes =
    fileaccess::kTableCreate | fileaccess::kTableThread;  // 0x14
inline constexpr uint32_t kMcbRecordLength = 400;
inline constexpr uint32_t kMcb21P4P0RecordLength = 473;

// Positions of the two tables in their TableTemplate.
inline constexpr size_t kMcbTable = 0;
inline constexpr size_t kMcb21P4P0Table = 1;

// RECNO, a LONG, lies at offset 0 in both layouts.
inline constexpr uint32_t kRecnoOffset = 0;

inline constexpr std::string_view kMcbRecnoKey = "MCB:RECNOKEY";
inline constexpr std::string_view kMcb21P4P0RecnoKey = "MCB21P4P0:RECNOKEY";

// The memos the repair run copies from the old record into the new one, in
// the order it copies them (new label, old label).
struct MemoCopy {
  std::string_view mcb;
  std::string_view mcb21p4p0;
};
inline constexpr std::array<MemoCopy, 7> kCopiedMemos = {{
    {"MCB:EXPRHEIGHT", "MCB21P4P0:EXPRHEIGHT"},
    {"MCB:EXPRLENGTHSETUP", "MCB21P4P0:EXPRLENGTHSETUP"},
    {"MCB:EXPRMATERIAL", "MCB21P4P0:EXPRMATERIAL"},
    {"MCB:EXPRPRUNE", "MCB21P4P0:EXPRPRUNE"},
    {"MCB:EXPRQUANTITY", "MCB21P4P0:EXPRQUANTITY"},
    {"MCB:EXPRWIDTHCYCLE", "MCB21P4P0:EXPRWIDTHCYCLE"},
    {"MCB:NOTES", "MCB21P4P0:NOTES"},
}};

// The RecordLayout bytes of each layout.
std::vector<uint8_t> McbRecordLayout();
std::vector<uint8_t> Mcb21P4P0RecordLayout();

// Both declarations, MCB first, with `driver` as their driver entry.
std::vector<fileaccess::TableDeclaration> McbDeclarations(
    fileaccess::DriverEntry driver);

// The program's per-thread tables. Make one (normally a function-local
// static, so that it outlives the main thread's teardown) and reach the
// calling thread's copies through it.
class McbTables {
 public:
  explicit McbTables(fileaccess::DriverEntry driver);

  const fileaccess::TableTemplate& tables() const { return template_; }

  // The calling thread's copies of the tables.
  fileaccess::FileDescriptor* Mcb() const { return template_.Table(kMcbTable); }
  fileaccess::FileDescriptor* Mcb21P4P0() const {
    return template_.Table(kMcb21P4P0Table);
  }

 private:
  fileaccess::TableTemplate template_;
};

// RECNO of a table's current record buffer, and setting it.
int32_t Recno(const fileaccess::FileDescriptor& table);
void SetRecno(fileaccess::FileDescriptor* table, int32_t recno);

}  // namespace repair

#endif  // REPAIR_MCB_LAYOUTS_H_
