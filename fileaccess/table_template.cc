/*
 * Lays out the descriptors of a set of tables, with their key and memo descriptors, the pointer
 * arrays to them and their record buffers, in one block aligned to std::max_align_t, and gives
 * each thread its own copy of that block. CopyAddress maps an address inside the template block to
 * the same offset in the calling thread's copy, which ThreadTables makes on first use by laying
 * the tables out afresh. Copies are torn down last made first at thread exit, on
 * RunThreadTeardown, or for one template when it is destroyed.
 */
#include "fileaccess/table_template.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>
#include <stdexcept>

#include "fileaccess/dispatch.h"
#include "fileaccess/error_state.h"
#include "fileaccess/record_layout.h"

namespace fileaccess {

namespace {

// The integer argument of the DESTROY sent by the thread teardown.
constexpr int32_t kTeardownDestroyWord = 1;

// With alignment 16, 37 becomes (37 + 15) / 16 * 16 = 48, and 48 stays 48.
size_t AlignUp(size_t n, size_t alignment) {
  return (n + alignment - 1) / alignment * alignment;
}

// Allocated and never freed, so the mutex and the list stay usable by threads exiting during or
// after static destruction.
std::mutex& DependencyMutex() {
  static std::mutex* mu = new std::mutex;
  return *mu;
}

std::vector<void (*)()>& Dependencies() {
  static auto* list = new std::vector<void (*)()>;
  return *list;
}

}  // namespace

// The calling thread's copies, one per template, in order of first use.
class ThreadTables {
 public:
  ThreadTables() {
    // Made first, destroyed after the teardown below.
    CurrentErrorState();
    TextDepth();
    // The list is copied under the mutex and the touches run without it held, so a touch may
    // itself call RegisterTeardownDependency.
    std::vector<void (*)()> touches;
    {
      std::lock_guard<std::mutex> lock(DependencyMutex());
      touches = Dependencies();
    }
    for (auto touch : touches) touch();
  }

  ~ThreadTables();

  // A linear search by template; a template not yet seen gets a fresh copy from MakeCopy, appended
  // at the end, which fixes its place in the reverse-order teardown.
  std::byte* CopyOf(const TableTemplate* tmpl) {
    for (Entry& e : copies_) {
      if (e.tmpl == tmpl) return reinterpret_cast<std::byte*>(e.block.get());
    }
    copies_.push_back({tmpl, tmpl->MakeCopy()});
    return reinterpret_cast<std::byte*>(copies_.back().block.get());
  }

  // Tears down the copies of `tmpl` (all templates when null), last made
  // first. Copies made meanwhile by the driver are torn down as well.
  void TearDown(const TableTemplate* tmpl) {
    // The search restarts after each teardown because tearing a copy down calls into the driver,
    // which may make new copies; the entry is removed first so such calls never find it, and its
    // block is freed when `entry` leaves scope.
    for (;;) {
      auto it = std::find_if(
          copies_.rbegin(), copies_.rend(),
          [tmpl](const Entry& e) { return tmpl == nullptr || e.tmpl == tmpl; });
      if (it == copies_.rend()) return;
      Entry entry = std::move(*it);
      copies_.erase(std::next(it).base());
      entry.tmpl->TearDown(reinterpret_cast<std::byte*>(entry.block.get()));
    }
  }

 private:
  struct Entry {
    const TableTemplate* tmpl;
    TableTemplate::Block block;
  };
  std::vector<Entry> copies_;
};

namespace {

// Set once the thread's ThreadTables has been destroyed; trivially
// destructible, so it stays readable to the end of the thread.
thread_local bool tls_tables_gone = false;
// The thread's ThreadTables while it exists.
thread_local ThreadTables* tls_tables = nullptr;

// The calling thread's ThreadTables, made on first use; null after the
// thread's teardown.
ThreadTables* CurrentThreadTables() {
  // A destroyed thread_local must not be reached again, so after the teardown this returns null
  // instead of touching `tables`.
  if (tls_tables_gone) return nullptr;
  thread_local ThreadTables tables;
  // Recorded on each call so that RunThreadTeardown and ~TableTemplate can reach the copies
  // without creating a ThreadTables.
  tls_tables = &tables;
  return &tables;
}

}  // namespace

ThreadTables::~ThreadTables() {
  TearDown(nullptr);
  tls_tables_gone = true;
  tls_tables = nullptr;
}

void RunThreadTeardown() {
  // Does nothing if the thread never made copies; tls_tables_gone stays false, so a later
  // CopyAddress on this thread makes new ones.
  if (tls_tables != nullptr) tls_tables->TearDown(nullptr);
}

void RegisterTeardownDependency(void (*touch)()) {
  std::lock_guard<std::mutex> lock(DependencyMutex());
  Dependencies().push_back(touch);
}

TableTemplate::TableTemplate(std::vector<TableDeclaration> tables)
    : tables_(std::move(tables)) {
  constexpr size_t kAlign = alignof(std::max_align_t);
  size_t size = 0;
  for (const TableDeclaration& t : tables_) {
    // The descriptors hold these counts in uint8_t fields, so anything above 255 is refused before
    // any layout is computed.
    if (t.keys.size() > UINT8_MAX || t.memos.size() > UINT8_MAX) {
      throw std::invalid_argument("a table holds at most 255 keys and memos");
    }
    for (const KeyDeclaration& k : t.keys) {
      if (k.components.size() > UINT8_MAX) {
        throw std::invalid_argument("a key holds at most 255 components");
      }
    }
    // Each part starts on a max_align_t boundary, in the order descriptor, key descriptors, key
    // pointer array, memo descriptors, memo pointer array, record buffer; the next table follows
    // the previous buffer.
    Slot slot;
    slot.descriptor = size = AlignUp(size, kAlign);
    size += sizeof(FileDescriptor);
    slot.keys = size = AlignUp(size, kAlign);
    size += t.keys.size() * sizeof(KeyDescriptor);
    slot.key_array = size = AlignUp(size, kAlign);
    size += t.keys.size() * sizeof(KeyDescriptor*);
    slot.memos = size = AlignUp(size, kAlign);
    size += t.memos.size() * sizeof(MemoDescriptor);
    slot.memo_array = size = AlignUp(size, kAlign);
    size += t.memos.size() * sizeof(MemoDescriptor*);
    slot.buffer = size = AlignUp(size, kAlign);
    size += t.record_length;
    slots_.push_back(slot);
  }
  // A template with no tables still gets one alignment unit, so the block is never empty.
  block_size_ = AlignUp(std::max<size_t>(size, 1), kAlign);
  block_ = AllocateBlock();
  std::byte* base = reinterpret_cast<std::byte*>(block_.get());
  for (size_t i = 0; i < slots_.size(); ++i) Lay(base, i);
}

TableTemplate::~TableTemplate() {
  // Only the destroying thread's copies of this template are torn down here, and only if that
  // thread's ThreadTables exists.
  if (tls_tables != nullptr) tls_tables->TearDown(this);
}

const FileDescriptor* TableTemplate::TemplateTable(size_t index) const {
  if (index >= slots_.size()) return nullptr;
  return reinterpret_cast<const FileDescriptor*>(
      reinterpret_cast<const std::byte*>(block_.get()) +
      slots_[index].descriptor);
}

TableTemplate::Block TableTemplate::AllocateBlock() const {
  const size_t words = block_size_ / sizeof(std::max_align_t);
  return Block(new std::max_align_t[words]);
}

void TableTemplate::Lay(std::byte* base, size_t index) const {
  const TableDeclaration& decl = tables_[index];
  const Slot& slot = slots_[index];
  // Built in place inside `base`; the record buffer is the slot's part of the same block, and
  // ClearRecord fills it by the layout so every copy starts with blank texts and zero numbers.
  auto* table = new (base + slot.descriptor) FileDescriptor;
  table->driver_entry = decl.driver_entry;
  table->binding_hook = decl.binding_hook;
  table->name = decl.name;
  table->driver_string = decl.driver_string;
  table->owner = decl.owner;
  table->record_buffer = reinterpret_cast<uint8_t*>(base + slot.buffer);
  table->record_length = decl.record_length;
  table->record_layout = RecordLayout(decl.record_layout);
  table->key_count = static_cast<uint8_t>(decl.keys.size());
  table->memo_count = static_cast<uint8_t>(decl.memos.size());
  table->attributes = decl.attributes;
  table->destroy_hook = decl.destroy_hook;
  ClearRecord(table->record_layout, table->record_buffer, table->record_length);

  if (!decl.keys.empty()) {
    auto** array = reinterpret_cast<KeyDescriptor**>(base + slot.key_array);
    auto* keys = reinterpret_cast<KeyDescriptor*>(base + slot.keys);
    for (size_t k = 0; k < decl.keys.size(); ++k) {
      const KeyDeclaration& kd = decl.keys[k];
      KeyDescriptor* key = new (&keys[k]) KeyDescriptor;
      // Labels, names and components point into the declaration held in tables_, shared by the
      // template and all copies; each key's owner points at the descriptor in the same block.
      key->label = TextRef::Nul(kd.label.c_str());
      if (!kd.name.empty()) key->name = TextRef::Nul(kd.name.c_str());
      key->attributes = kd.attributes;
      key->component_count = static_cast<uint8_t>(kd.components.size());
      key->components = kd.components.data();
      key->owner = table;
      array[k] = key;
    }
    table->keys = array;
  }
  if (!decl.memos.empty()) {
    auto** array = reinterpret_cast<MemoDescriptor**>(base + slot.memo_array);
    auto* memos = reinterpret_cast<MemoDescriptor*>(base + slot.memos);
    for (size_t m = 0; m < decl.memos.size(); ++m) {
      const MemoDeclaration& md = decl.memos[m];
      MemoDescriptor* memo = new (&memos[m]) MemoDescriptor;
      memo->label = TextRef::Nul(md.label.c_str());
      if (!md.name.empty()) memo->name = TextRef::Nul(md.name.c_str());
      memo->attributes = md.attributes;
      memo->size = md.size;
      array[m] = memo;
    }
    table->memos = array;
  }
}

TableTemplate::Block TableTemplate::MakeCopy() const {
  Block copy = AllocateBlock();
  std::byte* base = reinterpret_cast<std::byte*>(copy.get());
  // The patched copy of each table is exactly what laying the table out
  // afresh in the copy's block produces: every reference into the block goes
  // to the copy's item, run-time fields are cleared, the buffer is cleared
  // by the layout; hooks and shared texts are those of the declaration.
  for (size_t i = 0; i < slots_.size(); ++i) Lay(base, i);
  return copy;
}

void* TableTemplate::CopyAddress(const void* item) const {
  const auto p = reinterpret_cast<std::uintptr_t>(item);
  const auto begin = reinterpret_cast<std::uintptr_t>(block_.get());
  // Addresses outside the template block, such as the shared declaration texts, come back
  // unchanged; the unsigned difference is compared only once p >= begin is known.
  if (p < begin || p - begin >= block_size_) return const_cast<void*>(item);
  ThreadTables* tables = CurrentThreadTables();
  if (tables == nullptr) return nullptr;
  return tables->CopyOf(this) + (p - begin);
}

void TableTemplate::TearDown(std::byte* copy) const {
  // Tables go in reverse order; each is sent DESTROY with the teardown word, then its open record
  // and every memo's buffer are freed.
  for (size_t i = slots_.size(); i-- > 0;) {
    auto* table =
        reinterpret_cast<FileDescriptor*>(copy + slots_[i].descriptor);
    Destroy(table, kTeardownDestroyWord);
    FreeOpenRecord(table);
    for (uint8_t m = 0; m < table->memo_count; ++m) {
      FreeMemoBuffer(table->memos[m]);
    }
  }
}

}  // namespace fileaccess
