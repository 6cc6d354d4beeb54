/*
 * Provides the engine-side table model: default character-set tables, the key attribute byte and
 * key size, PtfTable teardown, the reference-counted lists of shared open physical files, the
 * machine's name service, an access protocol for in-memory record sets, and engine construction.
 * Tables share physical files through OpenFileList. Acquire reuses an entry with the same engine
 * and name, or makes and opens a new one. Release counts the users down and destroys the file at
 * the last one. A table's destructor resets its cursors before it releases its entry.
 */
#include "ptf/table/ptf_table.h"

#include <mutex>

#include "fileaccess/table_template.h"
#include "platform/directory.h"
#include "ptf/store/layout.h"
#include "ptf/table/table_attach.h"
#include "ptf/tree/page_tree.h"

namespace ptf {

// --- CharsetTables -----------------------------------------------------------

CharsetTables CharsetTables::PlatformDefaults() {
  CharsetTables t;
  // Each pass fills all four 256-byte tables for one byte value. For example, c = 0x61 ('a') gives
  // weight 0x61, upper 0x41 ('A') and class kClassCased, while c = 0x41 gives upper 0x41 and class
  // 0.
  for (size_t c = 0; c < kTableSize; ++c) {
    const auto ch = static_cast<uint8_t>(c);
    t.bytes[kWeightsOffset + c] = ch;
    t.bytes[kOemWeightsOffset + c] = ch;
    const bool lower = ch >= 'a' && ch <= 'z';
    t.bytes[kUpperOffset + c] =
        lower ? static_cast<uint8_t>(ch - 'a' + 'A') : ch;
    t.bytes[kClassOffset + c] = lower ? kClassCased : 0;
  }
  // Expansions and the reserved block stay zero: no expansions.
  return t;
}

// --- Keys
// ----------------------------------------------------------------------

uint8_t KeyAttributesFromDeclared(uint32_t declared, size_t component_count) {
  uint8_t a = 0;
  if (declared & fileaccess::kKeyDup) a |= KeyAttr::kDup;
  if (declared & fileaccess::kKeyOpt) a |= KeyAttr::kOpt;
  if (declared & fileaccess::kKeyNocase) a |= KeyAttr::kNocase;
  // The declared bit 0x0008 is kept at the same bit position, as kCarried.
  if (declared & 0x0008) a |= KeyAttr::kCarried;
  if (declared & fileaccess::kKeyPrimary) a |= KeyAttr::kPrimary;
  if (declared & fileaccess::kKeyIndex) {
    a |= KeyAttr::kIndex;
    // An INDEX declared without components becomes dynamic; its entries live in a private
    // in-memory record set.
    if (component_count == 0) a |= KeyAttr::kDynamic;
  }
  return a;
}

uint32_t PtfKey::Size() const {
  uint32_t size = 0;
  for (const PtfKeyComponent& c : components) {
    // A component index past the owner's fields, or a key without an owner, adds nothing, so a
    // detached key has size 0. Components on fields of sizes 4 and 20 give 24.
    if (owner != nullptr && c.field < owner->fields.size()) {
      size += owner->fields[c.field].size;
    }
  }
  return size;
}

// --- PtfTable
// ----------------------------------------------------------------------

PtfTable::~PtfTable() {
  // Cursors go before the file they point into is released.
  row_status_cursor.reset();
  row_insert_cursor.reset();
  position_probe.reset();
  for (PtfKey& key : keys) key.status_cursor.reset();
  for (PtfMemo& memo : memos) memo.chunk_cursor.reset();
  // Declared keys and memos lose their links; memo buffers are freed.
  DiscardArrays(this);
  // Release is called only when the table still holds an entry. Any exception is swallowed,
  // because a destructor must not throw.
  if (file_entry != nullptr && file_list != nullptr) {
    try {
      file_list->Release(file_entry);
    } catch (...) {
      // A table destroyed while open gives its file back without reporting;
      // the regular path is CloseTable.
    }
  }
}

// The number is stored big-endian, so the bytes 00 00 01 02 give lock id 258. It is 0 while the
// table is not open.
uint32_t PtfTable::lock_id() const { return LoadBe32(table_number.data()); }

const CharsetTables& PtfTable::Charset() const {
  return charset != nullptr ? *charset : engine->current_charset;
}

// --- OpenFileList
// ---------------------------------------------------------------------

OpenFileList::~OpenFileList() = default;

OpenFileEntry* OpenFileList::Find(const PtfEngine* engine,
                                  const std::string& name) const {
  // This is a linear search that needs both the engine and the exact name to match, so one name
  // used by two engines gets two entries.
  for (const auto& e : entries_) {
    if (e->engine == engine && e->name == name) return e.get();
  }
  return nullptr;
}

int OpenFileList::Acquire(PtfEngine* engine, const std::string& name,
                          uint32_t mode, std::string_view owner,
                          OpenFileEntry** entry) {
  if (OpenFileEntry* e = Find(engine, name)) {
    ++e->users;
    *entry = e;
    // A mode below the share bits counts as deny none, as Open stores it.
    const uint32_t stored = mode < open_mode::kNoShareBelow
                                ? mode + open_mode::kShareDenyNone
                                : mode;
    // The create and replace bits are masked out of both sides before comparing, so reopening with
    // CREATE alone does not cause a merge; only a difference in the remaining bits calls Merge.
    if ((stored & ~(open_mode::kCreate | open_mode::kReplace)) !=
        (e->file->open_mode & ~(open_mode::kCreate | open_mode::kReplace))) {
      return e->file->Merge(mode & ~(open_mode::kCreate | open_mode::kReplace));
    }
    return 0;
  }
  // The entry is pushed before Open runs, so it stays listed even when Open fails, and the caller
  // still has to release it.
  auto e = std::make_unique<OpenFileEntry>();
  e->engine = engine;
  e->name = name;
  e->file = engine->NewFile();
  e->users = 1;
  *entry = e.get();
  entries_.push_back(std::move(e));
  return (*entry)->file->Open(name, mode, owner);
}

int OpenFileList::Release(OpenFileEntry* entry) {
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if (it->get() != entry) continue;
    // Other users remain: the count drops and the protocol ends the write access, while the file
    // stays open for the others.
    if (entry->users > 1) {
      --entry->users;
      return entry->engine->protocol().EndWrite(*entry->file);
    }
    // Take the entry out first, so that a failure while the file is
    // destroyed leaves no entry behind.
    std::unique_ptr<OpenFileEntry> last = std::move(*it);
    entries_.erase(it);
    // The file is destroyed only when its open succeeded; an entry whose open failed is simply
    // dropped.
    if (last->file->open_ok()) last->file->Destroy();
    return 0;
  }
  // An entry that is not in this list is ignored, and the call reports success.
  return 0;
}

namespace {

// Calling ThreadOpenFiles makes the calling thread's list exist; the engine constructor registers
// this function as a teardown dependency.
void TouchThreadOpenFiles() { ThreadOpenFiles(); }

}  // namespace

OpenFileList& ThreadOpenFiles() {
  // Each thread gets its own list, which is destroyed at thread exit.
  thread_local OpenFileList list;
  return list;
}

// --- Name service
// -------------------------------------------------------------------

namespace {

class SystemNameService final : public NameService {
 public:
  std::string CurrentDirectory() override {
    return platform::CurrentDirectory();
  }
  bool IsDirectory(const std::string& path) override {
    const std::vector<platform::DirEntry> entries = platform::ListDirectory(
        path, platform::kAttrDirectory | platform::kAttrHidden |
                  platform::kAttrSystem);
    // The path counts as a directory only when the listing returns exactly one entry and that
    // entry carries the directory attribute; hidden and system entries are admitted to the
    // listing.
    return entries.size() == 1 &&
           (entries[0].attributes & platform::kAttrDirectory) != 0;
  }
};

}  // namespace

NameService* DefaultNameService() {
  // A single instance is shared by every engine that takes the default.
  static SystemNameService service;
  return &service;
}

// --- InMemoryAccess
// ------------------------------------------------------------------

int InMemoryAccess::AccessCheck(PtfFile& file, bool /*wait*/) {
  FileState& state = StateOf(file);
  // The period follows the mode that Prepare set, so a private record set gets a write period.
  state.period = state.mode == AccessMode::kRead ? AccessPeriod::kRead
                                                 : AccessPeriod::kWrite;
  // A header marked for reload only gets its magic restored; nothing is read, since there is no
  // physical file behind it.
  if (state.header == HeaderState::kReload) {
    file.header.magic = kMagic;
    state.header = HeaderState::kCurrent;
  }
  return 0;
}

int InMemoryAccess::Release(PtfFile& file) {
  StateOf(file).period = AccessPeriod::kNone;
  return 0;
}

// Nothing is committed, because in-memory record sets are never written.
int InMemoryAccess::Commit(PtfFile& /*file*/) { return 0; }

void InMemoryAccess::Prepare(PtfFile& file) {
  FileState& state = StateOf(file);
  // Marks the file open and writable without an OS file, so that AccessCheck later grants a write
  // period.
  state.open = OpenState::kOpen;
  state.mode = AccessMode::kWrite;
}

// --- PtfEngine
// ---------------------------------------------------------------------------

PtfEngine::PtfEngine(platform::FileSystem* fs, NameService* names,
                     platform::Clock* clock, platform::WaitObserver* waits)
    : fs_(fs),
      names_(names),
      clock_(clock),
      protocol_(fs, &tree_hooks_, waits) {
  // The registration runs once per process, however many engines are made, test engines included.
  static std::once_flag registered;
  std::call_once(registered, [] {
    fileaccess::RegisterTeardownDependency(&TouchThreadOpenFiles);
  });
}

PtfEngine::~PtfEngine() = default;

OpenFileList& PtfEngine::FilesFor(const PtfTable& table) {
  // THREAD tables use the calling thread's list, so their files are never shared with another
  // thread's tables.
  return table.is_thread() ? ThreadOpenFiles() : process_files_;
}

std::unique_ptr<PtfFile> PtfEngine::NewFile() {
  // Real files use the commit protocol and the record sets from the tree hooks. Private record
  // sets instead use memory_access_ and a plain PageTreeFactory.
  return std::make_unique<PtfFile>(fs_, &protocol_,
                                   tree_hooks_.NewRecordSets());
}

std::unique_ptr<PtfFile> PtfEngine::NewPrivateRecordSet() {
  auto file = std::make_unique<PtfFile>(fs_, &memory_access_,
                                        std::make_unique<PageTreeFactory>());
  InMemoryAccess::Prepare(*file);
  return file;
}

PtfEngine& DefaultEngine() {
  // The engine is made on first use and lives until static destruction.
  static PtfEngine engine;
  return engine;
}

}  // namespace ptf
