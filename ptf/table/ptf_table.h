// The engine's view of a declared table and the process-wide engine context.
//
//   PtfField, PtfMemo, PtfKey  - the declared (or stored) fields, memos and
//                                keys of a table, built by attach or load
//                                (ptf/table/table_attach.h,
//                                ptf/table/table_definition.h);
//   CharsetTables              - the 1152 bytes of collation, upper-case and
//                                class tables a table's keys are built with;
//   PtfTable                   - one per attached FileDescriptor: the frame's
//                                fields, the arrays and the engine state;
//   OpenFileList               - the shared list of open physical files (one
//                                per engine for the process, one per thread
//                                for THREAD tables);
//   PtfEngine                  - the process-wide context: file system,
//                                commit protocol, open files, current
//                                character-set tables, name service.
//
// Ownership. A PtfTable owns its arrays, cursors, row images and character-
// set tables; its PtfFile belongs to the OpenFileList entry it uses, which
// destroys the file when its last user releases it. Memo value buffers of
// declared memos are lent to the MemoDescriptor (fileaccess
// AllocateMemoBuffer / FreeMemoBuffer). Cursors of a table are destroyed
// before its file is released. A PtfTable never moves once made (the keys
// and memos point back at it): keep it in a std::unique_ptr.
//
// Thread safety: none of its own. The driver frame runs one engine operation
// at a time; a THREAD table and its thread's OpenFileList are used by their
// own thread only.
#ifndef PTF_TABLE_PTF_TABLE_H_
#define PTF_TABLE_PTF_TABLE_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "fileaccess/descriptors.h"
#include "fileaccess/field_types.h"
#include "platform/clock.h"
#include "platform/file.h"
#include "platform/wait_observer.h"
#include "ptf/commit/commit_protocol.h"
#include "ptf/commit/record_tree_hooks.h"
#include "ptf/store/ptf_file.h"
#include "ptf/tree/cursor.h"
#include "ptf/tree/record_node.h"

namespace ptf {

class PtfEngine;
struct PtfTable;

// A table or record number as stored in keys: four bytes, big-endian, so
// that key order is numeric order. All zero: none.
using StoredNumber = std::array<uint8_t, 4>;

// The kind byte of a record: the byte after the four-byte table prefix, or
// the first byte of a table name record.
struct RecordKind {
  // Index entries of key k use k itself (0 to 239) as their kind byte.
  static constexpr uint8_t kLastIndexEntry = 0xEF;
  static constexpr uint8_t kData = 0xF3;             // one row
  static constexpr uint8_t kIndexStatus = 0xF6;      // counts of rows / keys
  static constexpr uint8_t kDefinitionChunk = 0xFA;  // TableDefinition bytes
  static constexpr uint8_t kCharset = 0xFB;          // CharsetTables
  static constexpr uint8_t kMemoChunk = 0xFC;        // memo and BLOB chunks
  static constexpr uint8_t kTableName = 0xFE;        // no table prefix
  // The index number of the rows' own index status record.
  static constexpr uint8_t kRowsIndex = kData;
};

// Limits the engine puts on a declaration (and on a stored definition).
inline constexpr size_t kMaxKeys = 240;
inline constexpr size_t kMaxMemos = 255;
inline constexpr uint32_t kMaxMemoSize = 64000;
inline constexpr uint32_t kMaxFieldSize = 15000;  // a field, and all fields
inline constexpr uint32_t kMaxKeySize = 7526;     // a key's components

// --- Character-set tables ---------------------------------------------------

// The tables key values are built with (collation weights, upper-case map,
// class flags, expansions), as the 1152 bytes stored in a table's character-
// set record.
struct CharsetTables {
  static constexpr size_t kSize = 1152;
  static constexpr size_t kWeightsOffset = 0;        // 256: non-OEM tables
  static constexpr size_t kOemWeightsOffset = 256;   // 256: OEM tables
  static constexpr size_t kUpperOffset = 512;        // 256: upper-case map
  static constexpr size_t kClassOffset = 768;        // 256: class flags
  static constexpr size_t kExpansionsOffset = 1024;  // 16 entries of 4
  static constexpr size_t kReservedOffset = 1088;    // 64: kept, not used
  static constexpr size_t kTableSize = 256;
  static constexpr size_t kExpansionEntrySize = 4;
  static constexpr size_t kMaxExpansions = 16;
  // Class flag: the character is changed by the upper-case map for NOCASE.
  static constexpr uint8_t kClassCased = 0x01;

  std::array<uint8_t, kSize> bytes{};

  // The platform's defaults: identity weights in both weight tables, ASCII
  // upper-casing, class flag kClassCased on 'a' to 'z', no expansions.
  static CharsetTables PlatformDefaults();

  uint8_t Weight(uint8_t c) const { return bytes[kWeightsOffset + c]; }
  uint8_t OemWeight(uint8_t c) const { return bytes[kOemWeightsOffset + c]; }
  uint8_t Upper(uint8_t c) const { return bytes[kUpperOffset + c]; }
  uint8_t Class(uint8_t c) const { return bytes[kClassOffset + c]; }
  // Expansion entry i (0 to 15): its four bytes.
  const uint8_t* Expansion(size_t i) const {
    return bytes.data() + kExpansionsOffset + i * kExpansionEntrySize;
  }
  bool operator==(const CharsetTables&) const = default;
};

// --- Fields, memos and keys
// ---------------------------------------------------

// One entry of the record layout (groups included), in declaration order.
struct PtfField {
  fileaccess::FieldType type = fileaccess::FieldType::kEnd;
  uint32_t offset = 0;         // byte offset in the row
  std::string name;            // external name, else label; stored in the file
  std::string label;           // as declared
  std::string external_name;   // as declared, may be empty
  uint32_t member_count = 0;   // GROUP: descriptor entries inside it
  uint32_t element_count = 1;  // product of the dimensions
  uint32_t size = 0;           // element size times element count
  // 1 when the field shares bytes with an earlier field or lies inside a
  // group that does.
  uint32_t over = 0;
  // An overlaying field: the 1-based position, counted from the first entry
  // of its group level (a group with its members is one step), of the first
  // earlier field there that starts at the same offset; else 0.
  uint32_t over_index = 0;
  uint32_t field_number = 0;     // 0-based position in the list
  uint8_t no_external_name = 0;  // 1 when name is the label
  uint8_t places = 0;            // DECIMAL, PDECIMAL: declared places
  uint8_t byte_size = 0;         // DECIMAL, PDECIMAL: element size in bytes
  uint32_t string_length = 0;    // STRING, CSTRING, PSTRING: element size
  std::string picture;           // STRING, CSTRING, PSTRING: may be empty
};

// One declared MEMO or BLOB, in declaration order.
struct PtfMemo {
  PtfTable* owner = nullptr;
  std::string external_name;
  std::string label;
  // MEMO: the value buffer of `size` bytes, blanks when made. For a declared
  // memo it is the MemoDescriptor's buffer (AllocateMemoBuffer), lent to the
  // program; for a memo loaded from a stored definition it is own_value.
  char* value = nullptr;
  std::vector<char> own_value;
  uint32_t size = 0;        // declared size in bytes
  uint8_t attributes = 0;   // fileaccess::kMemoBinary, kMemoBlob
  uint8_t memo_number = 0;  // 0-based; the memo byte of its chunk keys
  fileaccess::MemoDescriptor* descriptor = nullptr;  // none when loaded
  std::unique_ptr<PtfCursor> chunk_cursor;  // inserts its chunks at ADD
  // BLOB state: the value, and whether an operation touched it since the
  // last record operation.
  std::vector<uint8_t> blob;
  bool blob_touched = false;
  // MEMO under WATCH: the chunk bytes as last read.
  std::vector<char> watch_copy;

  bool is_blob() const { return (attributes & fileaccess::kMemoBlob) != 0; }
  bool is_binary() const { return (attributes & fileaccess::kMemoBinary) != 0; }
};

// Bits of PtfKey::attributes.
struct KeyAttr {
  static constexpr uint8_t kDup = 0x01;      // duplicates allowed
  static constexpr uint8_t kOpt = 0x02;      // no entry when all blank
  static constexpr uint8_t kNocase = 0x04;   // text compared without case
  static constexpr uint8_t kCarried = 0x08;  // declared 0x0008, unchanged
  static constexpr uint8_t kPrimary = 0x10;
  static constexpr uint8_t kIndex = 0x20;    // not kept up to date
  static constexpr uint8_t kDynamic = 0x40;  // INDEX without components
};

// The attribute byte of a key declared with KeyDescriptor flags `declared`
// and `component_count` components.
uint8_t KeyAttributesFromDeclared(uint32_t declared, size_t component_count);

struct PtfKeyComponent {
  uint32_t field = 0;  // 0-based index into PtfTable::fields
  bool descending = false;
};

// One declared KEY or INDEX, in declaration order.
struct PtfKey {
  PtfTable* owner = nullptr;
  std::string external_name;
  std::string label;
  std::vector<PtfKeyComponent> components;  // most significant first
  uint8_t attributes = 0;                   // KeyAttr bits
  uint8_t key_number = 0;  // 0-based; the kind byte of its index entries
  fileaccess::KeyDescriptor* descriptor = nullptr;  // none when loaded
  // Where its index entries live: the table's PtfFile, or private_records
  // for a dynamic index (an in-memory PtfFile, never stored).
  PtfFile* records = nullptr;
  std::unique_ptr<PtfFile> private_records;
  // On the key's index status record in the table's file.
  std::unique_ptr<PtfCursor> status_cursor;
  // Flag word; holds the IndexBuilt bit (ptf/driver/rules.h kIndexBuilt),
  // which only the operation rules change.
  uint32_t flags = 0;

  bool is_dynamic() const { return (attributes & KeyAttr::kDynamic) != 0; }
  bool has_dup() const { return (attributes & KeyAttr::kDup) != 0; }
  // The key size: the sum of its components' field sizes.
  uint32_t Size() const;
};

// --- The table
// ------------------------------------------------------------------

// PtfTable::attributes: the declaration's attribute bits 0x02 to 0x40
// moved down by one.
struct TableAttr {
  static constexpr uint8_t kEncrypt = 0x01;
  static constexpr uint8_t kCreate = 0x02;
  static constexpr uint8_t kReclaim = 0x04;
  static constexpr uint8_t kThread = 0x08;
  static constexpr uint8_t kOem = 0x10;
  static constexpr uint8_t kBit40 = 0x20;
};

// PtfTable::overrides: values set through properties, no longer copied from
// the declaration.
struct TableOverride {
  static constexpr uint32_t kName = 0x1;
  static constexpr uint32_t kOwner = 0x2;
  static constexpr uint32_t kDriverString = 0x4;
};

// PtfTable::state_flags, the engine's own 16-bit state word.
struct EngineFlag {
  static constexpr uint16_t kOpen = 0x0001;
  static constexpr uint16_t kHoldRequested = 0x0002;
  static constexpr uint16_t kRowLocked = 0x0004;
  static constexpr uint16_t kWatchRequested = 0x0008;
  static constexpr uint16_t kWatchActive = 0x0010;
  static constexpr uint16_t kNomemoRequested = 0x0020;
  static constexpr uint16_t kMemosNotRead = 0x0040;
  static constexpr uint16_t kFullBuild = 0x0100;
};

// What the next NEXT or PREVIOUS has to find (see the record operations).
enum class PositionMode : uint8_t {
  kRecordOrder = 0,  // the row after (before) the probe's record number
  kKeyOrder = 1,     // the entry after (before) the probe in the key
  kFileStart = 2,    // SET(file): the first (last) row
  kFilePointer = 3,  // SET(file, pointer), RESET(file, position)
  kFileFromKey = 4,  // SET(file, key)
  kKeyStart = 5,     // SET(key): the key's first (last) entry
  kKeyPosition = 6,  // SET(key, key, pointer), RESET(key, position)
  kKeyValue = 7,     // SET(key, key)
  kKeyPointer = 8,   // SET(key, pointer)
};

struct OpenFileEntry;
class OpenFileList;

// One attached table. Frame fields first (the driver frame adds the rest
// of its own), then the arrays, then the engine state.
struct PtfTable {
  explicit PtfTable(PtfEngine* engine) : engine(engine) {}
  // Unlinks the declared keys and memos and frees the memo buffers
  // (DiscardArrays). A table still open gives its file back to the list
  // without writing; the regular way out is CloseTable.
  ~PtfTable();
  PtfTable(const PtfTable&) = delete;
  PtfTable& operator=(const PtfTable&) = delete;

  PtfEngine* const engine;

  // --- Taken from the declaration at attach ---------------------------------
  fileaccess::FileDescriptor* descriptor = nullptr;  // back link
  // The declared name (after a successful OPEN/CREATE the full name:
  // physical name, "\!", table name unless UNNAMED).
  std::string name;
  std::string chosen_table_name;  // picked by the file chooser
  std::string owner;              // OWNER password
  std::string driver_string;
  uint32_t overrides = 0;            // TableOverride bits
  uint8_t attributes = 0;            // TableAttr bits
  uint8_t* record_buffer = nullptr;  // the declaration's buffer
  uint32_t record_length = 0;        // declared, or stored after a load
  // The row buffer of a table whose declaration gives none large enough
  // for the stored record (a table opened to take its layout from the
  // file); record_buffer then points into it.
  std::vector<uint8_t> own_record;

  // --- Arrays (declaration order)
  // -----------------------------------------------
  std::vector<PtfField> fields;
  std::vector<PtfMemo> memos;
  std::vector<PtfKey> keys;

  // --- Directory
  // ----------------------------------------------------------------
  std::string physical_name;  // completed full path of the data file
  std::string table_name;     // upper case; "UNNAMED" without a split
  std::string full_name;      // physical name [+ "\!" + table name]

  // --- Engine state
  // ----------------------------------------------------------------
  uint16_t state_flags = 0;     // EngineFlag bits
  StoredNumber table_number{};  // all zero while not open
  PositionMode position_mode = PositionMode::kRecordOrder;
  PtfKey* position_key = nullptr;
  RecordPtr position_probe;              // data probe or key probe
  StoredNumber current_record{};         // 0: no current row
  std::vector<uint8_t> position_buffer;  // the last POSITION result
  int32_t hold_limit = -1;  // seconds to retry a row held elsewhere; -1 none
  uint32_t hold_start = 0;  // hundredths, start of the current read
  std::vector<uint8_t> saved_copy;      // row image as last read or written
  std::vector<uint8_t> stored_image;    // row image as found at PUT
  PtfFile* file = nullptr;              // the open data file (shared)
  OpenFileEntry* file_entry = nullptr;  // its entry in file_list
  OpenFileList* file_list = nullptr;    // process or thread list
  std::unique_ptr<PtfCursor> row_status_cursor;  // rows' status record
  std::unique_ptr<PtfCursor> row_insert_cursor;  // insert point of rows
  uint32_t deferred_writes = 0;    // operations since the last commit
  uint32_t stream_skips = 0;       // the frame's stream skip counter
  bool view_mark = false;          // INVIEW
  bool decimal_check_off = false;  // DecimalCheck driver option
  // The tables stored with the table; null: the engine's current tables.
  std::unique_ptr<CharsetTables> charset;
  int32_t damage_code = 0;  // DamageCode: PtfFail status, 0 when sound
  // Where lock attempts of the table's record operations report their
  // failures (the driver's trace log); none: not reported.
  LockTrace* lock_trace = nullptr;

  bool is_open() const { return (state_flags & EngineFlag::kOpen) != 0; }
  // Open, with its file held open by the engine.
  bool file_open() const {
    return is_open() && file != nullptr && file->open_ok();
  }
  bool is_oem() const { return (attributes & TableAttr::kOem) != 0; }
  bool is_thread() const { return (attributes & TableAttr::kThread) != 0; }
  bool full_build() const {
    return (state_flags & EngineFlag::kFullBuild) != 0;
  }
  void set_full_build(bool on) {
    state_flags =
        on ? static_cast<uint16_t>(state_flags | EngineFlag::kFullBuild)
           : static_cast<uint16_t>(state_flags & ~EngineFlag::kFullBuild);
  }
  // The lock id of the table (LOCK, UnlockAll): its number.
  uint32_t lock_id() const;
  // The character-set tables in force: the stored ones, else the engine's
  // current tables.
  const CharsetTables& Charset() const;
};

// --- Shared list of open physical files
// -------------------------------------------

struct OpenFileEntry {
  PtfEngine* engine = nullptr;  // whose file system and protocol it uses
  std::string name;             // completed physical name
  std::unique_ptr<PtfFile> file;
  uint32_t users = 0;
};

class OpenFileList {
 public:
  OpenFileList() = default;
  // Destroys the files of entries still present without committing.
  ~OpenFileList();
  OpenFileList(const OpenFileList&) = delete;
  OpenFileList& operator=(const OpenFileList&) = delete;

  // Opens `name` for one more user. An entry of `engine` with that name
  // (compared byte for byte) shares its PtfFile: it is merged to `mode`
  // when the mode differs, and the merge's result is returned. Otherwise a
  // new entry and PtfFile are made and opened with `name`, `mode` and
  // `owner`; the entry stays in the list whatever the result. *entry gets
  // the entry in both cases. Returns 0 or the open's error code.
  int Acquire(PtfEngine* engine, const std::string& name, uint32_t mode,
              std::string_view owner, OpenFileEntry** entry);

  // One user less: while users remain the file gets EndWrite; the last
  // release destroys the PtfFile (release and commit, then close) and
  // removes the entry. Returns the EndWrite result, else 0.
  int Release(OpenFileEntry* entry);

  // The entry of `engine` named `name`, or null.
  OpenFileEntry* Find(const PtfEngine* engine, const std::string& name) const;
  size_t size() const { return entries_.size(); }

 private:
  std::vector<std::unique_ptr<OpenFileEntry>> entries_;
};

// The calling thread's list of open files (THREAD tables). Registered as a
// teardown dependency, so it outlives the thread's table teardown.
OpenFileList& ThreadOpenFiles();

// --- The engine
// ------------------------------------------------------------------

// The name services the table directory uses to complete physical names.
class NameService {
 public:
  virtual ~NameService() = default;
  // The current directory as a full path.
  virtual std::string CurrentDirectory() = 0;
  // Whether `path` names an existing directory.
  virtual bool IsDirectory(const std::string& path) = 0;
};

// The name services of this machine.
NameService* DefaultNameService();

// An AccessProtocol for record sets that live only in memory (the private
// record set of a dynamic index): every check succeeds, nothing is ever
// written.
class InMemoryAccess final : public AccessProtocol {
 public:
  int AccessCheck(PtfFile& file, bool wait) override;
  int Release(PtfFile& file) override;
  int Commit(PtfFile& file) override;

  // Makes a file without an OS file open and writable, as a private
  // record set needs it.
  static void Prepare(PtfFile& file);
};

// The process-wide context of the engine. The driver makes one at start-up
// (DefaultEngine); tests make their own over a FaultFileSystem.
class PtfEngine {
 public:
  // `fs`, `names`, `clock` and `waits` are not owned and must outlive the
  // engine. `waits`, when given, is told about every wait for a lock of a
  // file that another station holds (CommitProtocol).
  explicit PtfEngine(platform::FileSystem* fs = platform::DefaultFileSystem(),
                     NameService* names = DefaultNameService(),
                     platform::Clock* clock = platform::SystemClock(),
                     platform::WaitObserver* waits = nullptr);
  // Destroys the process list's files; tables must be closed before.
  ~PtfEngine();
  PtfEngine(const PtfEngine&) = delete;
  PtfEngine& operator=(const PtfEngine&) = delete;

  platform::FileSystem* fs() const { return fs_; }
  NameService& names() const { return *names_; }
  // The clock of waits and time limits (reads of held rows, LOCK with a
  // time limit).
  platform::Clock& clock() const { return *clock_; }
  // For tests that make the engine before the clock they drive.
  void set_clock(platform::Clock* clock) { clock_ = clock; }
  CommitProtocol& protocol() { return protocol_; }
  PtfTreeHooks& tree_hooks() { return tree_hooks_; }
  OpenFileList& process_files() { return process_files_; }
  // The list a table uses: the thread's for THREAD tables.
  OpenFileList& FilesFor(const PtfTable& table);

  // A new PtfFile of this engine (page trees, the commit protocol), not
  // opened.
  std::unique_ptr<PtfFile> NewFile();
  // A new in-memory record set: a PtfFile without a physical file, in write
  // mode.
  std::unique_ptr<PtfFile> NewPrivateRecordSet();

  // The runtime's current character-set tables (snapshotted at CREATE).
  CharsetTables current_charset = CharsetTables::PlatformDefaults();
  // The runtime's data-path prefix: relative names are put behind it when
  // it is not empty, else resolved against the current directory.
  std::string data_path;

 private:
  platform::FileSystem* const fs_;
  NameService* const names_;
  platform::Clock* clock_;
  PtfTreeHooks tree_hooks_;
  CommitProtocol protocol_;
  InMemoryAccess memory_access_;
  OpenFileList process_files_;
};

// The driver's engine, made on first use over the real file system.
PtfEngine& DefaultEngine();

}  // namespace ptf

#endif  // PTF_TABLE_PTF_TABLE_H_
