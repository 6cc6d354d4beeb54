// GETSTATE, RESTORESTATE and FREESTATE through the file access layer, on a
// declared table with a key, a MEMO and a BLOB over a temporary directory.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "fileaccess/dispatch.h"
#include "fileaccess/error_state.h"
#include "fileaccess/text.h"
#include "platform/testing/scoped_temp_dir.h"
#include "ptf/driver/driver_context.h"
#include "ptf/driver/driver_table.h"
#include "ptf/driver/ptf_driver_entry.h"
#include "ptf/driver/rules.h"
#include "ptf/driver/testing/declared_table.h"

namespace ptf {
namespace {

using fileaccess::DispatchOperation;
using fileaccess::DriverOp;
using fileaccess::ERRORCODE;
using fileaccess::FieldType;
using fileaccess::FileDescriptor;
using fileaccess::KeyDescriptor;

constexpr int32_t kOpenMode = 0x42;
constexpr int32_t kBlob = 2;  // the 1-based memo number of T:PIC
constexpr uint32_t kNameOffset = 4;
constexpr uint32_t kNameSize = 8;

// A declared table T: ID (LONG), NAME (STRING 8), key on ID, a MEMO and a
// BLOB.
struct Table : ptf::testing::DeclaredTable {
  explicit Table(const std::string& file)
      : DeclaredTable(
            {ptf::testing::Field(FieldType::kLong, 4, "T:ID"),
             ptf::testing::Field(FieldType::kString, kNameSize, "T:NAME")}) {
    key = decl.AddKey("T:IDKEY", 0, {1});
    notes = decl.AddMemo("T:NOTES", 32);
    decl.AddMemo("T:PIC", 0, fileaccess::kMemoBlob);
    Declare(file);
  }

  int32_t Id() const { return fileaccess::RecordBuffer(*fd).GetLong(0); }
  void SetId(int32_t id) { fileaccess::RecordBuffer(*fd).SetLong(0, id); }
  std::string Name() const {
    return fileaccess::RecordBuffer(*fd).GetString(kNameOffset, kNameSize);
  }
  void SetName(const std::string& name) {
    fileaccess::RecordBuffer(*fd).SetString(kNameOffset, kNameSize, name);
  }
  std::string Notes() const {
    return std::string(fileaccess::Clip(std::string(notes->buffer, 32)));
  }
  void SetNotes(const std::string& text) {
    fileaccess::StoreFixed(text, notes->buffer, notes->size);
  }
  std::string Blob() {
    const auto size = DispatchOperation(DriverOp::kBLOB_SIZE, fd, {kBlob});
    DispatchOperation(DriverOp::kBLOB_YIELD, fd,
                      {kBlob, 0, static_cast<int32_t>(size) - 1});
    return fileaccess::PopText().value_or("<none>");
  }
  void SetBlob(const std::string& bytes) {
    fileaccess::PushText(bytes);
    DispatchOperation(DriverOp::kBLOB_TAKE, fd,
                      {kBlob, 0, static_cast<int32_t>(bytes.size()) - 1});
  }
  bool Has(uint32_t bits) const { return (Driver().state & bits) != 0; }

  int32_t GetState(bool with_blobs = false) {
    return static_cast<int32_t>(
        DispatchOperation(DriverOp::kGETSTATE, fd, {with_blobs ? 1 : 0}));
  }
  int RestoreState(int32_t handle, bool restore_buffers) {
    DispatchOperation(DriverOp::kRESTORESTATE, fd,
                      {handle, restore_buffers ? 1 : 0});
    return ERRORCODE();
  }
  int FreeState(int32_t handle) {
    DispatchOperation(DriverOp::kFREESTATE, fd, {handle});
    return ERRORCODE();
  }

  KeyDescriptor* key;
  fileaccess::MemoDescriptor* notes;
};

class StateOpsTest : public ::testing::Test {
 protected:
  void SetUp() override { fileaccess::ClearError(); }

  // Creates T in `file` with rows 1..count (NAME "row <id>", NOTES
  // "note <id>", PIC "pic <id>"), opens it and sets key order from the
  // start.
  std::unique_ptr<Table> Filled(const std::string& file, int32_t count) {
    auto t = std::make_unique<Table>(dir_.Name(file));
    DispatchOperation(DriverOp::kCREATE, t->fd);
    EXPECT_EQ(ERRORCODE(), 0) << fileaccess::ERROR();
    fileaccess::Open(t->fd, kOpenMode);
    EXPECT_EQ(ERRORCODE(), 0) << fileaccess::ERROR();
    for (int32_t id = 1; id <= count; ++id) {
      t->SetId(id);
      t->SetName("row " + std::to_string(id));
      t->SetNotes("note " + std::to_string(id));
      t->SetBlob("pic " + std::to_string(id));
      DispatchOperation(DriverOp::kADD, t->fd);
      EXPECT_EQ(ERRORCODE(), 0) << "ADD " << id;
    }
    fileaccess::SetKey(t->key);
    return t;
  }

  // The IDs NEXT reads from here to the end.
  static std::vector<int32_t> Rest(Table& t) {
    std::vector<int32_t> seen;
    for (;;) {
      fileaccess::Next(t.fd);
      if (ERRORCODE() != 0) break;
      seen.push_back(t.Id());
    }
    return seen;
  }

  static void ReadTo(Table& t, int32_t id, DriverOp step = DriverOp::kNEXT) {
    do {
      DispatchOperation(step, t.fd);
      ASSERT_EQ(ERRORCODE(), 0) << "looking for " << id;
    } while (t.Id() != id);
  }

  platform::ScopedTempDir dir_;
};

// After GETSTATE on record 2 the table moves elsewhere; RESTORESTATE puts
// the sequence back so that NEXT reads the record after the saved one, or,
// when the saved record was deleted meanwhile, the record that followed
// it. PREVIOUS goes the other way.
TEST_F(StateOpsTest, RestoredSequenceContinuesAfterTheSavedRecord) {
  struct Case {
    const char* file;
    DriverOp step;
    bool delete_saved;
    int restore_result;
    std::vector<int32_t> rest;
  };
  const Case cases[] = {
      {"NEXT.PTF", DriverOp::kNEXT, false, 0, {3, 4, 5}},
      {"NEXTDEL.PTF", DriverOp::kNEXT, true, 35, {3, 4, 5}},
      {"PREV.PTF", DriverOp::kPREVIOUS, false, 0, {3, 2, 1}},
      {"PREVDEL.PTF", DriverOp::kPREVIOUS, true, 35, {3, 2, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    std::unique_ptr<Table> t = Filled(c.file, 5);
    const int32_t saved_id = c.step == DriverOp::kNEXT ? 2 : 4;
    ReadTo(*t, saved_id, c.step);
    const int32_t handle = t->GetState();
    EXPECT_EQ(ERRORCODE(), 0);
    EXPECT_GT(handle, 0);
    if (c.delete_saved) {
      DispatchOperation(DriverOp::kDELETE, t->fd);
      ASSERT_EQ(ERRORCODE(), 0);
    }
    // Elsewhere in another order.
    fileaccess::SetFile(t->fd);
    fileaccess::Next(t->fd);
    ASSERT_EQ(ERRORCODE(), 0);

    EXPECT_EQ(t->RestoreState(handle, /*restore_buffers=*/true),
              c.restore_result);
    EXPECT_EQ(t->Id(), saved_id);  // the saved buffer is back
    std::vector<int32_t> rest;
    for (;;) {
      DispatchOperation(c.step, t->fd);
      if (ERRORCODE() != 0) break;
      rest.push_back(t->Id());
    }
    EXPECT_EQ(rest, c.rest);
  }
}

// A GET after the sequence's last read: the restore reads the fetched
// record again, and the next NEXT still continues after the record the
// sequence had reached.
TEST_F(StateOpsTest, RecordFetchedAfterTheReadComesBackBesideTheSequence) {
  std::unique_ptr<Table> t = Filled("GET.PTF", 5);
  ReadTo(*t, 4);
  const auto pointer_of_four =
      static_cast<int32_t>(DispatchOperation(DriverOp::kPOINTERfile, t->fd));
  fileaccess::SetKey(t->key);
  ReadTo(*t, 2);
  fileaccess::GetFilePtr(t->fd, pointer_of_four);
  ASSERT_EQ(ERRORCODE(), 0);
  const int32_t handle = t->GetState();
  fileaccess::SetFile(t->fd);
  ReadTo(*t, 5);

  EXPECT_EQ(t->RestoreState(handle, /*restore_buffers=*/true), 0);
  EXPECT_EQ(t->Id(), 4);
  EXPECT_TRUE(t->Has(TableState::kRecordCurrent));
  // A state saved now, before the sequence has moved on, restores the same
  // way; saving and freeing states leaves the sequence alone.
  const int32_t again = t->GetState();
  EXPECT_EQ(t->FreeState(t->GetState()), 0);
  EXPECT_EQ(Rest(*t), (std::vector<int32_t>{3, 4, 5}));
  EXPECT_EQ(t->RestoreState(again, /*restore_buffers=*/true), 0);
  EXPECT_EQ(t->Id(), 4);
  EXPECT_EQ(Rest(*t), (std::vector<int32_t>{3, 4, 5}));
}

// RESTORESTATE without the restore-buffers flag leaves the record buffer,
// MEMO and BLOB as they were before it; with the flag the saved ones come
// back (BLOBs only when GETSTATE was asked for them).
TEST_F(StateOpsTest, BuffersComeBackAsAsked) {
  std::unique_ptr<Table> t = Filled("BUF.PTF", 3);
  ReadTo(*t, 2);
  ASSERT_EQ(t->Notes(), "note 2");
  ASSERT_EQ(t->Blob(), "pic 2");
  const int32_t without_blobs = t->GetState(/*with_blobs=*/false);
  const int32_t with_blobs = t->GetState(/*with_blobs=*/true);
  ASSERT_NE(without_blobs, with_blobs);

  const auto edit = [&] {
    t->SetName("edited");
    t->SetNotes("edited note");
    t->SetBlob("edited pic");
  };
  edit();
  EXPECT_EQ(t->RestoreState(without_blobs, /*restore_buffers=*/false), 0);
  EXPECT_EQ(t->Name(), "edited");
  EXPECT_EQ(t->Notes(), "edited note");
  EXPECT_EQ(t->Blob(), "edited pic");

  edit();
  EXPECT_EQ(t->RestoreState(with_blobs, /*restore_buffers=*/true), 0);
  EXPECT_EQ(t->Id(), 2);
  EXPECT_EQ(t->Name(), "row 2");
  EXPECT_EQ(t->Notes(), "note 2");
  EXPECT_EQ(t->Blob(), "pic 2");
  EXPECT_EQ(Rest(*t), (std::vector<int32_t>{3}));

  // Without BLOBs in the snapshot the BLOB keeps what the re-read found.
  fileaccess::SetKey(t->key);
  ReadTo(*t, 1);
  const int32_t again = t->GetState(/*with_blobs=*/false);
  edit();
  EXPECT_EQ(t->RestoreState(again, /*restore_buffers=*/true), 0);
  EXPECT_EQ(t->Notes(), "note 1");
  EXPECT_EQ(t->Blob(), "pic 1");
}

// The open state, STREAM, LOCK, the hold with its limit and a pending
// WATCH come back; a table saved closed is closed again.
TEST_F(StateOpsTest, OpenModeLocksAndHoldsComeBack) {
  std::unique_ptr<Table> t = Filled("MODE.PTF", 4);
  fileaccess::Stream(t->fd);
  fileaccess::LockFile(t->fd);
  ReadTo(*t, 1);
  fileaccess::HoldFileSec(t->fd, 7);
  fileaccess::Next(t->fd);
  ASSERT_EQ(t->Id(), 2);
  ASSERT_TRUE(t->Has(TableState::kHeld));
  fileaccess::Watch(t->fd);  // waits for the next read
  const int32_t handle = t->GetState();
  const uint32_t saved_state = t->Driver().state;

  fileaccess::Flush(t->fd);
  fileaccess::Close(t->fd);
  ASSERT_EQ(ERRORCODE(), 0);
  ASSERT_FALSE(t->Has(TableState::kOpen));

  EXPECT_EQ(t->RestoreState(handle, /*restore_buffers=*/true), 0);
  EXPECT_EQ(t->Driver().state, saved_state);
  EXPECT_EQ(t->Driver().open_mode, static_cast<uint32_t>(kOpenMode));
  EXPECT_EQ(t->Driver().hold_seconds, 7);
  EXPECT_EQ(t->fd->open_record->mode, static_cast<uint32_t>(kOpenMode));
  EXPECT_EQ(Rest(*t), (std::vector<int32_t>{3, 4}));
  fileaccess::Unlock(t->fd);
  fileaccess::Flush(t->fd);

  // A state saved while closed closes the table again.
  fileaccess::Close(t->fd);
  const int32_t closed = t->GetState();
  fileaccess::Open(t->fd, kOpenMode);
  ASSERT_EQ(ERRORCODE(), 0);
  EXPECT_EQ(t->RestoreState(closed, /*restore_buffers=*/false), 0);
  EXPECT_FALSE(t->Has(TableState::kOpen));
  EXPECT_EQ(t->Driver().state, 0u);
}

// A SET or RESET not yet followed by a read is made again: the next NEXT
// starts where it would have.
TEST_F(StateOpsTest, SavedSetOrResetIsMadeAgain) {
  std::unique_ptr<Table> t = Filled("SET.PTF", 5);
  ReadTo(*t, 2);
  const auto pointer_of_two =
      static_cast<int32_t>(DispatchOperation(DriverOp::kPOINTERfile, t->fd));
  ReadTo(*t, 3);
  const std::string at_three = fileaccess::PositionKey(t->key);

  struct Case {
    const char* what;
    std::function<void()> position;
    std::vector<int32_t> rest;
  };
  const Case cases[] = {
      {"SET(key, key)",
       [&] {
         t->SetId(4);
         fileaccess::SetKeyKey(t->key, t->key);
       },
       {4, 5}},
      {"SET(file, pointer)",
       [&] { fileaccess::SetFilePtr(t->fd, pointer_of_two); },
       {2, 3, 4, 5}},
      {"RESET(key)",
       [&] { fileaccess::ResetKey(t->key, at_three); },
       {3, 4, 5}},
      {"SET(key)", [&] { fileaccess::SetKey(t->key); }, {1, 2, 3, 4, 5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.position();
    ASSERT_EQ(ERRORCODE(), 0);
    const int32_t handle = t->GetState();
    fileaccess::SetFile(t->fd);
    ReadTo(*t, 5);
    t->SetId(99);
    EXPECT_EQ(t->RestoreState(handle, /*restore_buffers=*/false), 0);
    EXPECT_EQ(t->Id(), 99);  // the buffer as it was before the restore
    EXPECT_EQ(Rest(*t), c.rest);
  }
}

// A snapshot refers to its table's keys by position, not by the driver
// state: after DESTROY the restore attaches afresh, opens and re-reads.
TEST_F(StateOpsTest, SnapshotOutlivesTheTablesDriverState) {
  std::unique_ptr<Table> t = Filled("GONE.PTF", 4);
  ReadTo(*t, 2);
  const int32_t handle = t->GetState();
  fileaccess::Destroy(t->fd, 0);
  ASSERT_EQ(t->fd->driver_state, nullptr);
  t->SetId(0);

  EXPECT_EQ(t->RestoreState(handle, /*restore_buffers=*/true), 0);
  EXPECT_TRUE(t->Has(TableState::kOpen));
  EXPECT_EQ(t->Id(), 2);
  EXPECT_EQ(t->Notes(), "note 2");
  EXPECT_EQ(Rest(*t), (std::vector<int32_t>{3, 4}));
}

// Handles are checked in the context's registry: a snapshot freed or used
// up is unknown (30 "Entry Not Found") and touches nothing; a snapshot of
// another table gives 47 and stays for its own table.
TEST_F(StateOpsTest, UnknownAndForeignHandlesAreRefused) {
  std::unique_ptr<Table> t = Filled("H.PTF", 3);
  std::unique_ptr<Table> other = Filled("H2.PTF", 3);
  ReadTo(*t, 2);
  const size_t kept_before = DriverContext::Current().snapshots().size();

  const int32_t freed = t->GetState();
  EXPECT_EQ(t->FreeState(freed), 0);
  EXPECT_EQ(t->FreeState(freed), 30);
  EXPECT_EQ(t->RestoreState(freed, true), 30);

  const int32_t used = t->GetState();
  EXPECT_EQ(t->RestoreState(used, true), 0);
  EXPECT_EQ(t->RestoreState(used, true), 30);
  EXPECT_EQ(t->FreeState(used), 30);

  EXPECT_EQ(t->RestoreState(0, true), 30);
  EXPECT_EQ(t->FreeState(-5), 30);

  const int32_t mine = t->GetState();
  ReadTo(*other, 3);
  EXPECT_EQ(other->RestoreState(mine, true), 47);
  EXPECT_EQ(other->Id(), 3);
  fileaccess::Next(t->fd);
  ASSERT_EQ(t->Id(), 3);
  EXPECT_EQ(t->RestoreState(mine, true), 0);
  EXPECT_EQ(t->Id(), 2);
  EXPECT_EQ(Rest(*t), (std::vector<int32_t>{3}));
  EXPECT_EQ(DriverContext::Current().snapshots().size(), kept_before);
}

}  // namespace
}  // namespace ptf
