// Every code the engine raises through PtfFail, in one table.
//
// A PtfFail code names the internal rule that broke. The operation frame
// turns any of them into error 90 "File System Error" and marks the table
// damaged; the code itself is shown as the driver-level error. Codes below
// 3000 are the engine's established numbers; codes from 3000 on name the
// checks on damaged input that had no number of their own. Never reuse a
// number for another rule.
#ifndef PTF_STORE_FAIL_CODES_H_
#define PTF_STORE_FAIL_CODES_H_

namespace ptf::fail {

// --- Record tree: cursors ------------------------------------------------
// Cursor insertion while the file is in read mode.
inline constexpr int kCursorInsertReadMode = 231;
// Access check failed before a cursor insertion.
inline constexpr int kCursorInsertAccess = 232;
// Access check failed while locating a cursor.
inline constexpr int kCursorLocateAccess = 256;
// Cursor deletion found a parent node that does not hold the record.
inline constexpr int kCursorDeleteParent = 300;
// Cursor deletion while the file is in read mode.
inline constexpr int kCursorDeleteReadMode = 337;

// --- Page images: packed bodies -------------------------------------------
// A literal count of a packed body runs past the expanded length.
inline constexpr int kUnpackLiteralOverrun = 522;
// A repeat count of a packed body runs past the expanded length.
inline constexpr int kUnpackRepeatOverrun = 530;

// --- Record tree: page trees and records ----------------------------------
// Insertion of a key that already exists in the page tree.
inline constexpr int kDuplicateKey = 706;
// Removal of a node that is not in its page tree.
inline constexpr int kNodeNotInTree = 780;
// A record of 15094 bytes or more was asked for.
inline constexpr int kRecordTooLong = 824;

// --- Access check and commit ----------------------------------------------
// Access check failed before reading the root page.
inline constexpr int kRootAccess = 1013;
// Access check failed before truncating the file at close.
inline constexpr int kTruncateAccess = 1143;

// --- Record and table numbers ---------------------------------------------
// A number was asked for while the file is in read mode.
inline constexpr int kIssueNumberReadMode = 1163;
// Access check failed before issuing a number.
inline constexpr int kIssueNumberAccess = 1164;
// The number counter is exhausted (its high byte reached 0xFE).
inline constexpr int kNumbersExhausted = 1173;

// --- Record tree: changes -------------------------------------------------
// Record insertion while the file is in read mode.
inline constexpr int kInsertReadMode = 1194;
// Record deletion while the file is in read mode.
inline constexpr int kDeleteReadMode = 1203;
// A page with at most one record had to be split. Also raised, before the
// tree changes, for a record that no page could hold alone (or whose key no
// index page could hold beside the empty key).
inline constexpr int kSplitTooFew = 1364;

// --- Page cache -----------------------------------------------------------
// A page image read from disk does not fill exactly its slot (its stored
// size rounded up to 256 differs from the slot length).
inline constexpr int kImageNotSlot = 1477;

// --- Page images ----------------------------------------------------------
// The records of a page do not end exactly at its expanded size.
inline constexpr int kRecordsNotAtEnd = 1602;
// An encoded page is larger than its size estimate.
inline constexpr int kEncodedOverEstimate = 1659;
// A padded page image would exceed 15104 bytes.
inline constexpr int kImageTooLarge = 1678;

// --- Space management -----------------------------------------------------
// A page number lies in no region.
inline constexpr int kPageInNoRegion = 1735;
// Room for more than one page of a class was asked above that class.
inline constexpr int kRoomAboveTooLarge = 1781;

// --- Record tree: page renumbering ----------------------------------------
// A page to be renumbered is empty, so its parent cannot be found.
inline constexpr int kMoveEmptyPage = 1891;
// The search for a renumbered page's parent reached a leaf.
inline constexpr int kMoveParentNotFound = 1894;

// --- OS file --------------------------------------------------------------
// A read came back shorter than asked for where the whole length is needed.
inline constexpr int kShortRead = 2172;
// A multi-file transaction needed a 101st distinct default control file.
inline constexpr int kTooManyControlFiles = 2183;
// A read length is not a multiple of 64 bytes.
inline constexpr int kReadNotBlocks = 2272;
// The read call itself failed.
inline constexpr int kReadCall = 2277;
// A write length is not a multiple of 64 bytes.
inline constexpr int kWriteNotBlocks = 2286;
// A read or write was asked for at a position the file cannot have
// (negative, or beyond what a 64-bit offset holds).
inline constexpr int kSeek = 2341;

// --- Damaged records inside a page body (3000..3009) ----------------------
// A record shares more leading bytes than the previous record has (the
// first record of a page has no previous record, so any sharing fails).
inline constexpr int kSharedOverPrevious = 3001;
// The first record of a page lacks its total or its key length field.
inline constexpr int kFirstRecordLengths = 3002;
// A record's length fields or bytes run past the end of the page body.
inline constexpr int kRecordPastBody = 3003;
// A record's key length is larger than its total length.
inline constexpr int kKeyOverTotal = 3004;
// A record shares more leading bytes than its own total length.
inline constexpr int kSharedOverTotal = 3005;
// A record's key is not greater than the key of the record before it.
inline constexpr int kRecordsOutOfOrder = 3006;

// --- Damaged page images (3010..3019) -------------------------------------
// The image is shorter than the fixed page header, or its stored size is
// below the header.
inline constexpr int kImageTooShort = 3010;
// The stored size runs past the end of the image.
inline constexpr int kStoredPastImage = 3011;
// The expanded size is below the prefix or above the largest page.
inline constexpr int kExpandedSizeBad = 3012;
// The stored size is larger than the expanded size.
inline constexpr int kStoredOverExpanded = 3013;
// The prefix (header and child page numbers) runs past the stored size.
inline constexpr int kPrefixPastStored = 3014;

// --- Damaged packed bodies (3020..3029) -----------------------------------
// A packed body ends inside a count or inside a literal run.
inline constexpr int kPackedTruncated = 3020;
// A count of a packed body is longer than five bytes or above 32 bits.
inline constexpr int kPackedCountTooLong = 3021;
// A repeat count comes before any byte was written.
inline constexpr int kRepeatWithoutByte = 3022;

// --- Damaged header and space (3030..3039) --------------------------------
// The header's region table breaks its rules (entry 0 not zero, a region
// end below its start, a length not a multiple of its class, regions out of
// ascending order, or a bound beyond the largest page number).
inline constexpr int kRegionTableBad = 3030;
// Placing a page would take the data area beyond the largest page number.
inline constexpr int kFileFull = 3031;
// A size class outside 1..59 was asked of space management.
inline constexpr int kBadSizeClass = 3032;

// --- Commit and recovery (3040..3049) -------------------------------------
// A dirty page still has a temporary number when a commit writes it.
inline constexpr int kStageTemporaryPage = 3040;
// A page changed between staging a commit and finishing it, so it is not in
// the commit log.
inline constexpr int kFinishUnloggedPage = 3041;
// A block of a pending commit log is damaged or changed while it is
// replayed, after the walk had found the log complete.
inline constexpr int kLogBlockBad = 3042;
// The header at position 0 is not a PTF header when a commit arms or
// disarms its log.
inline constexpr int kCommitHeaderBad = 3043;
// A commit was staged while the header on disk still arms a pending log.
inline constexpr int kStageOverPendingLog = 3044;

// --- Record tree: damaged or misused trees (3050..3059) --------------------
// A record was to be inserted at a level above the root's.
inline constexpr int kInsertAboveRoot = 3050;
// An index page on a search path holds no record to descend through (the
// tree lost its empty-key record or an index record).
inline constexpr int kNoIndexEntry = 3051;
// The index record of an empty page was asked for.
inline constexpr int kIndexForEmptyPage = 3052;
// Deletion of the empty-key record, which begins the tree, was asked for.
inline constexpr int kDeleteEmptyKey = 3053;
// A record tree operation on a file whose pages do not keep page trees.
inline constexpr int kNotPageTreeFile = 3054;
// An index record's child page is not one level below its parent.
inline constexpr int kChildLevelBad = 3055;
// The root would grow beyond the highest level a page can store.
inline constexpr int kTreeTooDeep = 3056;
// A search for the next record found one whose key is not greater than the
// key searched from: the tree's key order is damaged.
inline constexpr int kKeyOrderBad = 3057;

// --- Tables: directory, definition, table records (3060..3069) ------------
// A table name record's data is shorter than a table number, or holds a
// number no table can have (0, or a high byte of 0xFE or more).
inline constexpr int kNameRecordBad = 3060;
// The table definition ends before all of its items were read.
inline constexpr int kDefinitionTruncated = 3061;
// An item of the table definition is outside what the engine accepts: a
// count beyond the engine's limits, an unknown field type, a key component
// naming a field the definition lacks, a text without its terminator within
// 65535 bytes or an empty-text marker other than 0 or 1.
inline constexpr int kDefinitionItemBad = 3062;
// A record of a table is shorter than its kind requires: a row key of other
// than 9 bytes, an index status record under 8 data bytes, a character-set
// record under 1153 data bytes.
inline constexpr int kTableRecordShort = 3063;

// --- Keys and index entries (3070..3079) ------------------------------------
// A key component's field lies outside the row image it is encoded from.
inline constexpr int kKeyFieldOutsideRow = 3070;
// An index entry (or probe) is shorter than its key's layout requires.
inline constexpr int kIndexEntryShort = 3071;
// An index status record was to be changed while its file is in read mode.
inline constexpr int kStatusWriteReadMode = 3072;

// --- Memo chunks (3080..3089) ----------------------------------------------
// A memo chunk record's key is not 12 bytes long.
inline constexpr int kMemoChunkKeyBad = 3080;
// A BLOB's chunks do not begin with chunk 0, its chunk 0 is shorter than the
// length in front of it, or the stored length is above the largest BLOB.
inline constexpr int kBlobChunkBad = 3081;

}  // namespace ptf::fail

#endif  // PTF_STORE_FAIL_CODES_H_
