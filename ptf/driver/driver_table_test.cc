/*
 * Checks that a DriverTable with one BLOB memo holds one extra memory block once its handle has
 * been read, and that destroying the table brings the block count back to where it started.
 */
#include "ptf/driver/driver_table.h"

#include <gtest/gtest.h>

#include "ptf/records/memory_handles.h"
#include "ptf/records/record_ops.h"

namespace ptf {
namespace {

TEST(DriverTableTest, FreeingATableFreesItsBlobHandles) {
  PtfEngine engine;
  const size_t before = MemoryBlockCount();
  {
    DriverTable table(&engine, &PtfRegistration());
    table.memos.resize(1);
    table.memos[0].attributes = fileaccess::kMemoBlob;
    table.memos[0].blob = {1, 2, 3};
    std::string handle;
    // BLOB numbers are 1-based, so 1 names memos[0].
    ASSERT_EQ(BlobGetProperty(table, 1, kBlobPropHandle, &handle), 0);
    EXPECT_NE(handle, "0");
    EXPECT_EQ(MemoryBlockCount(), before + 1);
  }
  EXPECT_EQ(MemoryBlockCount(), before);
}

}  // namespace
}  // namespace ptf
