#include "ptf/tree/cursor.h"

#include <vector>

#include "ptf/store/fail_codes.h"
#include "ptf/store/ptf_fail.h"
#include "ptf/tree/page_tree.h"
#include "ptf/tree/record_tree.h"

namespace ptf {

PtfCursor::~PtfCursor() { Unlink(); }

void PtfCursor::Unlink() {
  if (page_ == nullptr) return;
  PtfCursor** link = &page_->cursors;
  while (*link != this) link = &(*link)->next_;
  *link = next_;
  next_ = nullptr;
  page_ = nullptr;
}

void PtfCursor::Join(PtfPage* page, RecordNode* record) {
  page_ = page;
  current_ = record;
  next_ = page->cursors;
  page->cursors = this;
}

void PtfCursor::Detach() {
  if (current_ != nullptr) key_ = CopyKey(*current_);
  current_ = nullptr;
  Unlink();
}

void DetachCursors(PtfPage& page) {
  PtfCursor* cursor = page.cursors;
  page.cursors = nullptr;
  while (cursor != nullptr) {
    PtfCursor* next = cursor->next_;
    if (cursor->current_ != nullptr) cursor->key_ = CopyKey(*cursor->current_);
    cursor->current_ = nullptr;
    cursor->page_ = nullptr;
    cursor->next_ = nullptr;
    cursor = next;
  }
}

RecordNode* CursorLocate(PtfCursor& cursor) {
  PtfFile& file = cursor.file();
  if (file.access().AccessCheck(file, /*wait=*/true) != 0) {
    RaiseFail(fail::kCursorLocateAccess);
  }
  if (!cursor.located() && cursor.key_ != nullptr) {
    RecordPtr key = std::move(cursor.key_);
    PtfPage* leaf = nullptr;
    RecordNode* record = FindExactInLeaf(file, key->key(), &leaf);
    if (record != nullptr) cursor.Join(leaf, record);
  }
  RecordNode* current = cursor.current_;
  if (current == nullptr || current->key_length == 0) return nullptr;
  return current;
}

void CursorSet(PtfCursor& cursor, RecordPtr record, bool insert_first) {
  cursor.Unlink();
  cursor.current_ = nullptr;
  cursor.key_.reset();
  if (record == nullptr) return;
  if (insert_first) {
    RecordPtr key = CopyKey(*record);
    InsertRecord(cursor.file(), std::move(record));
    cursor.key_ = std::move(key);
  } else {
    cursor.key_ = std::move(record);
  }
}

void CursorRelease(PtfCursor& cursor) { CursorSet(cursor, nullptr, false); }

void CursorInsert(PtfCursor& cursor, RecordPtr record) {
  PtfFile& file = cursor.file();
  if (file.read_mode()) RaiseFail(fail::kCursorInsertReadMode);
  if (file.access().AccessCheck(file, /*wait=*/true) != 0) {
    RaiseFail(fail::kCursorInsertAccess);
  }
  if (cursor.located() && cursor.current_ != nullptr) {
    RecordNode* current = cursor.current_;
    RecordNode* next = PageTree::Successor(current);
    // The straight insertion is taken only when the key lies between the
    // current record and the next record of the page; otherwise the key
    // may belong to another page and the general path finds it.
    const bool in_place =
        CompareKeys(record->key(), current->key()) > 0 &&
        (next == nullptr || CompareKeys(record->key(), next->key()) < 0);
    if (in_place) {
      if (!IsStorable(*record)) RaiseFail(fail::kSplitTooFew);
      PtfPage* page = cursor.page_;
      const uint16_t total = record->total_length();
      RecordNode* node = TreeOf(page).Insert(std::move(record));
      file.MarkChanged();
      file.cache().MarkDirty(page);
      page->size_estimate += EstimateShare(total, page->level);
      // The cursor moves onto the new record first: a split detaches it
      // with a copy of that record's key, by which it is located again.
      // Without a split no key is copied at all.
      cursor.current_ = node;
      if (SplitPage(file, page)) CursorLocate(cursor);
      return;
    }
  }
  RecordPtr key = CopyKey(*record);
  InsertRecord(file, std::move(record));
  CursorSet(cursor, std::move(key), false);
  CursorLocate(cursor);
}

bool CursorDelete(PtfCursor& cursor) {
  if (CursorLocate(cursor) == nullptr) return false;
  PtfFile& file = cursor.file();
  if (file.read_mode()) RaiseFail(fail::kCursorDeleteReadMode);
  RecordNode* record = cursor.current_;
  PtfPage* page = cursor.page_;
  RecordNode* previous = PageTree::Predecessor(record);
  if (previous != nullptr) {
    // Other cursors on the record lose it: they keep its key and find
    // none when located again.
    std::vector<PtfCursor*> others;
    for (PtfCursor* c = page->cursors; c != nullptr; c = c->next_) {
      if (c != &cursor && c->current_ == record) others.push_back(c);
    }
    for (PtfCursor* c : others) c->Detach();
    RecordPtr removed = TreeOf(page).Remove(record);
    cursor.current_ = previous;
    page->size_estimate -= EstimateShare(removed->total_length(), page->level);
    file.MarkChanged();
    file.cache().MarkDirty(page);
    return true;
  }
  // The first record of its page: the index record above it changes, so
  // the deletion goes through the tree.
  RecordPtr key = CopyKey(*record);
  RecordNode* before = FindPrevious(file, *key);
  CursorSet(cursor, before != nullptr ? CopyKey(*before) : MakeRecord(0, 0),
            false);
  DeleteKey(file, key->key());
  return true;
}

}  // namespace ptf
