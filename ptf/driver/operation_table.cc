/*
 * Builds the driver's operation table as one fixed array in which each row's position equals its
 * DriverOp code, and looks rows up through RowOf. RowOf indexes the array by code, so every row
 * must sit at the index of its own code; a row out of place would give an operation another
 * operation's handler, and the assert in RowOf checks the order in debug builds. Codes outside the
 * array share one row that refuses. The short constants before the array keep each row on one line
 * in fixed columns.
 */
#include "ptf/driver/operation_table.h"

#include <array>
#include <cassert>

#include "ptf/driver/handlers.h"

namespace ptf {

namespace {

using fileaccess::DriverOp;
namespace h = handlers;

// Combinations of the Takes bits used by the rows. kAB and kKeyAB take text A and then text B, in
// the order the header gives, and kKeyA and kKeyAB also take a KeyDescriptor as their first word.
constexpr uint8_t kNone = Takes::kNothing;
constexpr uint8_t kKey = Takes::kKey;
constexpr uint8_t kA = Takes::kTextA;
constexpr uint8_t kAB = Takes::kTextA | Takes::kTextB;
constexpr uint8_t kKeyA = Takes::kKey | Takes::kTextA;
constexpr uint8_t kKeyAB = Takes::kKey | Takes::kTextA | Takes::kTextB;

// Short names for the redirected column. k80 is RedirectedAs::kRefused, named after the error 80
// that such an operation gives on a redirected table.
constexpr RedirectedAs kLocal = RedirectedAs::kLocal;
constexpr RedirectedAs kForward = RedirectedAs::kForward;
constexpr RedirectedAs k80 = RedirectedAs::kRefused;
// kFrame appears in two rows, SET_PROPERTY and GET_PROPERTY, the only operations whose handling on
// a redirected table the frame decides itself.
constexpr RedirectedAs kFrame = RedirectedAs::kByFrame;

// Values of the text column: kText marks an operation that hands a text back through the channel.
constexpr bool kText = true;
constexpr bool kNoText = false;

// Turns a bare code into a DriverOp, for the codes that have no enumerator.
DriverOp Code(int32_t code) { return static_cast<DriverOp>(code); }

// Codes 105 to 108 have no name.
const DriverOp kOp105 = Code(105);
// Codes 105 and 106 are refused like the other unnamed slots. 107 and 108 take their values from
// kBareAttachOp and kAcceptedOp, so the rows and every other user of those constants name the same
// codes.
const DriverOp kOp106 = Code(106);
const DriverOp kOp107 = Code(kBareAttachOp);
const DriverOp kOp108 = Code(kAcceptedOp);

// 109 rows, for codes 0 through 108. The array cannot take more initialisers than this. A row left
// out of the middle moves every later row one index down, which the assert in RowOf reports in
// debug builds as soon as one of them is looked up.
constexpr int32_t kRowCount = kAcceptedOp + 1;

// clang-format off
const std::array<OperationRow, kRowCount> kRows = {{
  // op                       takes   words redirected text     handler
  {DriverOp::kOp0,            kNone,  0,    kLocal,    kNoText, h::Refuse},
  {DriverOp::kADD,            kNone,  0,    k80,       kNoText, h::Add},
  {DriverOp::kBOF,            kNone,  0,    kLocal,    kNoText, h::Bof},
  {DriverOp::kBUILDfile,      kNone,  0,    k80,       kNoText, h::BuildFile},
  {DriverOp::kAPPEND,         kNone,  0,    kLocal,    kNoText, h::Append},
  {DriverOp::kBUILDdyn,       kKeyA,  0,    kLocal,    kNoText, h::BuildDyn},
  {DriverOp::kBUILDkey,       kKey,   0,    kLocal,    kNoText, h::BuildKey},
  {DriverOp::kCLOSE,          kNone,  0,    kForward,  kNoText, h::Close},
  {DriverOp::kCOMMIT,         kNone,  0,    kLocal,    kNoText, h::Commit},
  {DriverOp::kCOPY,           kA,     0,    k80,       kNoText, h::Copy},
  {DriverOp::kCREATE,         kNone,  0,    kForward,  kNoText, h::Create},
  {DriverOp::kDELETE,         kNone,  0,    k80,       kNoText, h::Delete},
  {DriverOp::kDUPLICATE,      kNone,  0,    kLocal,    kNoText, h::Duplicate},
  {DriverOp::kEMPTY,          kNone,  0,    kLocal,    kNoText, h::Empty},
  {DriverOp::kEOF,            kNone,  0,    kLocal,    kNoText, h::Eof},
  {DriverOp::kGETfilekey,     kKey,   0,    kLocal,    kNoText, h::GetFileKey},
  {DriverOp::kGETfileptr,     kNone,  1,    kLocal,    kNoText, h::GetFilePtr},
  {DriverOp::kGETkeyptr,      kKey,   1,    kLocal,    kNoText, h::GetFilePtr},
  {DriverOp::kHOLDfile,       kNone,  0,    k80,       kNoText, h::HoldFile},
  {DriverOp::kHOLDfilesec,    kNone,  1,    kLocal,    kNoText, h::HoldFileSec},
  {DriverOp::kLOCKfile,       kNone,  0,    kLocal,    kNoText, h::LockFile},
  {DriverOp::kLOCKfilesec,    kNone,  1,    kLocal,    kNoText, h::LockFileSec},
  {DriverOp::kLOGOUT,         kNone,  0,    kLocal,    kNoText, h::Logout},
  {DriverOp::kNAME,           kNone,  0,    kLocal,    kText,   h::Name},
  {DriverOp::kNEXT,           kNone,  0,    kForward,  kNoText, h::Next},
  {DriverOp::kOPEN,           kNone,  1,    kForward,  kNoText, h::Open},
  {DriverOp::kPACK,           kNone,  0,    k80,       kNoText, h::Pack},
  {DriverOp::kPOINTERfile,    kNone,  0,    kLocal,    kNoText, h::Pointer},
  {DriverOp::kPOINTERkey,     kKey,   0,    kLocal,    kNoText, h::Pointer},
  {DriverOp::kFLUSH,          kNone,  0,    k80,       kNoText, h::Flush},
  {DriverOp::kPUT,            kNone,  0,    k80,       kNoText, h::Put},
  {DriverOp::kPREVIOUS,       kNone,  0,    kForward,  kNoText, h::Previous},
  {DriverOp::kRECORDSfile,    kNone,  0,    k80,       kNoText, h::RecordsFile},
  {DriverOp::kRECORDSkey,     kKey,   0,    kLocal,    kNoText, h::RecordsKey},
  {DriverOp::kBUILDdynfilter, kKeyAB, 0,    kLocal,    kNoText, h::BuildDynFilter},
  {DriverOp::kSTARTRAN,       kNone,  0,    kLocal,    kNoText, h::Accept},
  {DriverOp::kRELEASE,        kNone,  0,    k80,       kNoText, h::Release},
  {DriverOp::kREMOVE,         kNone,  0,    k80,       kNoText, h::Remove},
  {DriverOp::kRENAME,         kA,     0,    kLocal,    kNoText, h::Rename},
  {DriverOp::kENDTRAN,        kNone,  0,    kLocal,    kNoText, h::Accept},
  {DriverOp::kROLLBACK,       kNone,  0,    kLocal,    kNoText, h::Rollback},
  {DriverOp::kSETfile,        kNone,  0,    kForward,  kNoText, h::SetFile},
  {DriverOp::kSETfilekey,     kKey,   0,    kLocal,    kNoText, h::SetFileKey},
  {DriverOp::kSETfileptr,     kNone,  1,    kLocal,    kNoText, h::SetFilePtr},
  {DriverOp::kSETkey,         kKey,   0,    kForward,  kNoText, h::SetKey},
  {DriverOp::kSETkeykey,      kKey,   0,    kForward,  kNoText, h::SetKeyKey},
  {DriverOp::kSETkeyptr,      kKey,   1,    kLocal,    kNoText, h::SetKeyPtr},
  {DriverOp::kSETkeykeyptr,   kKey,   1,    kLocal,    kNoText, h::SetKeyKeyPtr},
  {DriverOp::kSHARE,          kNone,  1,    kForward,  kNoText, h::Open},
  {DriverOp::kSKIP,           kNone,  1,    kLocal,    kNoText, h::Skip},
  {DriverOp::kUNLOCK,         kNone,  0,    kLocal,    kNoText, h::Unlock},
  {DriverOp::kADDfilelen,     kNone,  0,    kLocal,    kNoText, h::Refuse},
  {DriverOp::kBYTES,          kNone,  0,    kLocal,    kNoText, h::Bytes},
  {DriverOp::kGETfileptrlen,  kNone,  0,    kLocal,    kNoText, h::Refuse},
  {DriverOp::kPUTfileptr,     kNone,  1,    kLocal,    kNoText, h::PutFilePtr},
  {DriverOp::kPUTfileptrlen,  kNone,  0,    kLocal,    kNoText, h::Refuse},
  {DriverOp::kSTREAM,         kNone,  0,    k80,       kNoText, h::Stream},
  {DriverOp::kDUPLICATEkey,   kKey,   0,    kLocal,    kNoText, h::DuplicateKey},
  {DriverOp::kWATCH,          kNone,  0,    kLocal,    kNoText, h::Watch},
  {DriverOp::kAPPENDlen,      kNone,  0,    kLocal,    kNoText, h::Refuse},
  {DriverOp::kSEND,           kA,     0,    kForward,  kText,   h::Send},
  {DriverOp::kPOSITIONfile,   kNone,  0,    kForward,  kText,   h::PositionFile},
  {DriverOp::kPOSITIONkey,    kKey,   0,    kForward,  kText,   h::PositionKey},
  {DriverOp::kRESETfile,      kA,     0,    kForward,  kNoText, h::ResetFile},
  {DriverOp::kRESETkey,       kKeyA,  0,    kForward,  kNoText, h::ResetKey},
  {DriverOp::kNOMEMO,         kNone,  0,    kLocal,    kNoText, h::Nomemo},
  {DriverOp::kREGETfile,      kA,     0,    kLocal,    kNoText, h::RegetFile},
  {DriverOp::kREGETkey,       kKeyA,  0,    kLocal,    kNoText, h::RegetKey},
  {DriverOp::kNULL,           kNone,  0,    kLocal,    kNoText, h::Refuse},
  {DriverOp::kSETNULL,        kNone,  0,    kLocal,    kNoText, h::Refuse},
  {DriverOp::kSETNONULL,      kNone,  0,    kLocal,    kNoText, h::Refuse},
  {DriverOp::kSET_PROPERTY,   kAB,    1,    kFrame,    kNoText, h::SetProperty},
  {DriverOp::kGET_PROPERTY,   kA,     1,    kFrame,    kText,   h::GetProperty},
  {DriverOp::kQUERY_KEY,      kNone,  0,    kLocal,    kNoText, h::QueryKey},
  {DriverOp::kQUERY_VIEW,     kNone,  0,    kLocal,    kNoText, h::Accept},
  {DriverOp::kBLOB_YIELD,     kNone,  3,    kLocal,    kNoText, h::BlobYield},
  {DriverOp::kBLOB_TAKE,      kNone,  3,    kLocal,    kNoText, h::BlobTake},
  {DriverOp::kBLOB_SIZE,      kNone,  1,    kLocal,    kNoText, h::BlobSize},
  {DriverOp::kBLOB_SET_PROP,  kAB,    1,    kLocal,    kNoText, h::BlobSetProp},
  {DriverOp::kBLOB_GET_PROP,  kA,     1,    kLocal,    kText,   h::BlobGetProp},
  {DriverOp::kBUFFER,         kNone,  0,    kLocal,    kNoText, h::Refuse},
  {DriverOp::kSETview,        kNone,  0,    kLocal,    kNoText, h::Refuse},
  {DriverOp::kCLEAR,          kNone,  1,    kLocal,    kNoText, h::Clear},
  {DriverOp::kRESETviewfile,  kNone,  0,    kLocal,    kNoText, h::Refuse},
  {DriverOp::kBUILDevent,     kNone,  0,    kLocal,    kNoText, h::BuildEvent},
  {DriverOp::kSETPROPERTYkey, kKeyAB, 1,    kLocal,    kNoText, h::Accept},
  {DriverOp::kGETPROPERTYkey, kKeyA,  1,    kLocal,    kText,   h::GetKeyProperty},
  {DriverOp::kInternal87,     kNone,  0,    kLocal,    kNoText, h::Refuse},
  {DriverOp::kDO_PROPERTY,    kA,     0,    kLocal,    kNoText, h::Refuse},
  {DriverOp::kDOPROPERTYkey,  kKeyA,  0,    kLocal,    kNoText, h::Refuse},
  {DriverOp::kDOPROPERTYblob, kA,     0,    kLocal,    kNoText, h::Refuse},
  {DriverOp::kInternal91,     kNone,  0,    kLocal,    kNoText, h::EntryAddress},
  {DriverOp::kINVIEW,         kNone,  0,    kLocal,    kNoText, h::InView},
  {DriverOp::kENDVIEW,        kNone,  0,    kLocal,    kNoText, h::EndView},
  {DriverOp::kInternal94,     kNone,  0,    kLocal,    kNoText, h::Refuse},
  {DriverOp::kCOUNTRECORDS,   kNone,  1,    kLocal,    kNoText, h::CountRecords},
  {DriverOp::kGETNULLS,       kNone,  0,    kLocal,    kText,   h::Refuse},
  {DriverOp::kSETNULLS,       kA,     0,    kLocal,    kNoText, h::Refuse},
  {DriverOp::kGETSTATE,       kNone,  1,    kLocal,    kNoText, h::GetState},
  {DriverOp::kRESTORESTATE,   kNone,  2,    kLocal,    kNoText, h::RestoreState},
  {DriverOp::kInternal100,    kNone,  0,    kLocal,    kNoText, h::Refuse},
  {DriverOp::kOp101,          kNone,  0,    kLocal,    kNoText, h::Refuse},
  {DriverOp::kFREESTATE,      kNone,  1,    kLocal,    kNoText, h::FreeState},
  {DriverOp::kSQLCALLBACK,    kNone,  0,    kLocal,    kNoText, h::Refuse},
  {DriverOp::kDESTROY,        kNone,  1,    kForward,  kNoText, h::Destroy},
  {kOp105,                    kNone,  0,    kLocal,    kNoText, h::Refuse},
  {kOp106,                    kNone,  0,    kLocal,    kNoText, h::Refuse},
  {kOp107,                    kNone,  0,    kLocal,    kNoText, h::BareAttach},
  {kOp108,                    kNone,  0,    kLocal,    kNoText, h::Accept},
}};
// clang-format on

// Every code above the table is refused.
const OperationRow kBeyond = {DriverOp::kOp0, kNone,   0,
                              kLocal,         kNoText, h::Refuse};

}  // namespace

// Looks the row up by position, because the code is the index: OPEN, code 25, reads kRows[25]. A
// code below 0 or from 109 up, say 200, gets kBeyond. Its op field is kOp0 rather than the code
// that was asked for, so a caller cannot read the code back from the row, and its handler Refuse
// gives error 80.
const OperationRow& RowOf(DriverOp op) {
  const int32_t code = fileaccess::OpCode(op);
  // The lower bound matters as much as the upper one: a negative code cast to size_t would index
  // far past the end of the array.
  if (code < 0 || code >= kRowCount) return kBeyond;
  const OperationRow& row = kRows[static_cast<size_t>(code)];
  // Checked only when NDEBUG is not defined; release builds rely on the order of kRows without a
  // check.
  assert(fileaccess::OpCode(row.op) == code);  // rows are in code order
  return row;
}

}  // namespace ptf
