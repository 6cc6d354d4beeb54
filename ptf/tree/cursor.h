// PtfCursor: a position in the record tree of a file that survives every
// change of the pages.
//
// A cursor is in one of three states:
//   located  - it is in the cursor list of a leaf page and its current
//              record is a node of that page's tree;
//   detached - it holds a private copy of its record's key (and no page);
//              CursorLocate finds the record again by that key;
//   empty    - no page and no record.
// Before a page is split, loses a record through DeleteRecord, or leaves
// the cache, every cursor located in it is detached, so cursors never point
// into a page that changed under them. A cursor unlinks itself from its
// page when it is destroyed.
#ifndef PTF_TREE_CURSOR_H_
#define PTF_TREE_CURSOR_H_

#include "ptf/store/page_cache.h"
#include "ptf/store/ptf_file.h"
#include "ptf/tree/record_node.h"

namespace ptf {

class PtfCursor {
 public:
  // Initialise: a cursor of `file` with no page and no record.
  explicit PtfCursor(PtfFile* file) : file_(file) {}
  ~PtfCursor();
  PtfCursor(const PtfCursor&) = delete;
  PtfCursor& operator=(const PtfCursor&) = delete;

  PtfFile& file() const { return *file_; }
  // The page the cursor is located in, or null.
  PtfPage* page() const { return page_; }
  // The current record while located, else null. Valid as a search result
  // (record_tree.h).
  RecordNode* current() const { return current_; }
  // The private key copy while detached, else null.
  const RecordNode* key_copy() const { return key_.get(); }
  bool located() const { return page_ != nullptr; }
  // The next cursor located in the same page, or null.
  PtfCursor* next_in_page() const { return next_; }

 private:
  friend void DetachCursors(PtfPage& page);
  friend RecordNode* CursorLocate(PtfCursor& cursor);
  friend void CursorSet(PtfCursor& cursor, RecordPtr record, bool insert_first);
  friend void CursorInsert(PtfCursor& cursor, RecordPtr record);
  friend bool CursorDelete(PtfCursor& cursor);

  // Takes the cursor out of its page's list (it keeps its record).
  void Unlink();
  // Puts the cursor into `page`'s list on `record`, a node of its tree.
  void Join(PtfPage* page, RecordNode* record);
  // Detaches this cursor alone: key copy of its record, no page.
  void Detach();

  PtfFile* const file_;
  PtfPage* page_ = nullptr;
  PtfCursor* next_ = nullptr;  // the next cursor of the same page
  RecordNode* current_ = nullptr;
  RecordPtr key_;
};

// Detaches every cursor located in `page`: each takes a private copy of
// its current record's key and leaves the page; the page's list empties.
void DetachCursors(PtfPage& page);

// The access check (fail::kCursorLocateAccess when it fails); a detached
// cursor is then located again by its key copy (FindExact), or becomes
// empty when the record is gone. Returns the current record, or null when
// there is none or it is the empty-key record.
RecordNode* CursorLocate(PtfCursor& cursor);

// Takes the cursor off its record and page (dropping a key copy). With a
// record: with `insert_first` the record is inserted (InsertRecord) and the
// cursor keeps a copy of its key; otherwise the cursor keeps the record
// itself as its key copy. The cursor stays detached until CursorLocate.
void CursorSet(PtfCursor& cursor, RecordPtr record, bool insert_first);

// CursorSet with no record: the cursor becomes empty.
void CursorRelease(PtfCursor& cursor);

// Inserts `record` and puts the cursor on it. Fails with
// fail::kCursorInsertReadMode in read mode, fail::kCursorInsertAccess when
// the access check fails, and as InsertRecord does. A located cursor
// inserts straight into its own page when the key lies between its current
// record and the next record of the page, so that sequential additions
// skip the walk from the root; when the current record is the last of its
// page the caller guarantees that the key is below the next page's first
// key (as when a table's next row follows its last). Otherwise, and for a
// cursor that is not located, InsertRecord is used.
void CursorInsert(PtfCursor& cursor, RecordPtr record);

// Deletes the cursor's record (after CursorLocate) and leaves the cursor on
// the record before it: the record's in-page predecessor, or for the first
// record of a page a key copy of FindPrevious (the empty key when there is
// none) with the record going through DeleteRecord. Other cursors on the
// record are detached and find none. Returns false, changing nothing, when
// the cursor has no record. Fails with fail::kCursorDeleteReadMode in read
// mode.
bool CursorDelete(PtfCursor& cursor);

}  // namespace ptf

#endif  // PTF_TREE_CURSOR_H_
