// The record tree: every record of a PTF file in one B-tree of pages.
//
// Leaves (level 0) hold the records; an index page of level L holds one
// index record per child page of level L - 1: the first key of the child,
// no data, and the child's page number. The header's RootPage names the
// root. The leftmost leaf begins with the empty-key record, which is never
// deleted, so every search finds a record not greater than its probe. Only
// the root may hold a single record or be an index page with one child; no
// other page is empty; the height never decreases.
//
// The file must have been made with a PageTreeFactory:
//   PtfFile file(&fs, &access, std::make_unique<PageTreeFactory>());
//
// Validity of returned records. The records that searches return are nodes
// inside the page cache. They stay valid only until the next page fetch of
// the file (any search or change may fetch pages and so drop the page that
// holds them). Copy what must be kept (CopyKey, CopyRecord), or hold a
// PtfCursor, which survives every change of the pages.
//
// Every broken rule is a PtfFail (ptf/store/fail_codes.h).
#ifndef PTF_TREE_RECORD_TREE_H_
#define PTF_TREE_RECORD_TREE_H_

#include <cstdint>
#include <span>

#include "ptf/store/layout.h"
#include "ptf/store/page_cache.h"
#include "ptf/store/ptf_file.h"
#include "ptf/store/space.h"
#include "ptf/tree/page_tree.h"
#include "ptf/tree/record_node.h"

namespace ptf {

// --- Split rule -------------------------------------------------------------
// A page is split when its size estimate exceeds kMaxPageEstimate, or when
// it exceeds kSmallPageEstimate and the page holds more than
// kMaxRecordsInLargePage records.
inline constexpr uint32_t kMaxPageEstimate = 15094;
inline constexpr uint32_t kSmallPageEstimate = 4096;
inline constexpr size_t kMaxRecordsInLargePage = 20;

// What a record adds to the size estimate of a page of `level`: its total
// length + 5, and 4 more in an index page.
uint32_t EstimateShare(uint16_t total_length, uint8_t level);

// Whether a leaf could hold `record` alone (total length at most 15076)
// and an index page two index records of its key length (key length at
// most 7531). Longer records could not be stored, or their index records
// would make pages that split without end: insertions refuse them with
// fail::kSplitTooFew before the tree changes.
bool IsStorable(const RecordView& record);
inline bool IsStorable(const RecordNode& record) {
  return IsStorable(record.view());
}

// The page tree factory of `file`; fails with fail::kNotPageTreeFile when
// the file was made without one.
PageTreeFactory& TreeFactoryOf(PtfFile& file);

// The access check (waiting; fail::kRootAccess when it fails), then the
// root page. A new file (ChangeCount 0) gets ChangeCount 1 and a temporary
// root page, which the cache gives the empty-key record.
PtfPage* FetchRoot(PtfFile& file);

// The record whose key equals the probe's key, or null.
RecordNode* FindExact(PtfFile& file, const RecordNode& probe);
// FindExact by `key`, also giving the leaf where the record is or would be.
RecordNode* FindExactInLeaf(PtfFile& file, std::span<const uint8_t> key,
                            PtfPage** leaf);

// The first record whose key is greater than the key of `record`, or null.
// When `record` is a node of a page tree with an in-page successor, that
// successor is returned without a search.
RecordNode* FindNext(PtfFile& file, const RecordNode& record);

// The last record whose key is less than the probe's key; null when there
// is none but the empty-key record.
RecordNode* FindPrevious(PtfFile& file, const RecordNode& probe);

// The tree takes `record` (a free-standing record from MakeRecord or a
// copy). Fails with fail::kInsertReadMode in read mode, with
// fail::kDuplicateKey when the key exists and with fail::kSplitTooFew when
// the record is not IsStorable (the tree unchanged, the record freed).
// Marks the file changed. Returns the node, valid as a search result.
RecordNode* InsertRecord(PtfFile& file, RecordPtr record);

// Deletes and frees `record`, a node that FindExact returned (still valid
// under the rule above). Fails with fail::kDeleteReadMode in read mode and
// with fail::kDeleteEmptyKey for the empty-key record. Cursors located in
// the record's leaf are detached; those on the record find none when
// located again. Empty pages are freed (FillHole) and index records kept
// equal to the first keys of their children.
void DeleteRecord(PtfFile& file, RecordNode* record);

// DeleteRecord of the record whose key is `key`; fails with
// fail::kNodeNotInTree when there is none.
void DeleteKey(PtfFile& file, std::span<const uint8_t> key);

// Inserts `record` into the page of `level` on the path of its key, adds
// it to that page's size estimate, marks the page dirty and splits it as
// needed. Fails with fail::kInsertAboveRoot when the root is below `level`.
void InsertAtLevel(PtfFile& file, RecordPtr record, uint8_t level);

// Inserts the index record of `page`: its first key and its number, at its
// level + 1.
void InsertIndexFor(PtfFile& file, PtfPage* page);

// Makes the root, `root`, an index page one level higher: a new page with
// a temporary number takes its records and level, and the root holds that
// page's index record alone. Returns the new page. Cursors of the root
// are detached. Fails with fail::kTreeTooDeep when
// the root's level cannot grow.
PtfPage* GrowRoot(PtfFile& file, PtfPage* root);

// Splits `page` when it breaks the split rule (above), again and again
// until no part does, adding index records for the new pages (the root
// grows a level when it splits). Cursors of a split page are detached.
// Returns whether it split. Fails with fail::kSplitTooFew for a page of at
// most one record.
bool SplitPage(PtfFile& file, PtfPage* page);

// Gives page `from` the number `to`: the page is fetched, marked dirty and
// rehashed, and the header's RootPage or the parent's index record is
// repointed (the parent is found from the root by the page's first key).
// Nothing when from equals to. Fails with fail::kMoveEmptyPage for an
// empty page that is not the root, and with fail::kMoveParentNotFound when
// no parent holds the page. Runs without an access check: space management
// calls it during a commit, when pages may be dirty and carry temporary
// numbers.
void MovePage(PtfFile& file, int32_t from, int32_t to);

// MovePage for the space management of one file.
class TreePageMover : public PageMover {
 public:
  explicit TreePageMover(PtfFile* file) : file_(*file) {}
  void MovePage(int32_t from, int32_t to) override;

 private:
  PtfFile& file_;
};

}  // namespace ptf

#endif  // PTF_TREE_RECORD_TREE_H_
