// The declared shape of a table as the wire carries it.
#ifndef TOOLS_REMOTE_SHAPE_MESSAGE_H_
#define TOOLS_REMOTE_SHAPE_MESSAGE_H_

#include "fileaccess/descriptors.h"
#include "tools/remote/table_service.pb.h"

namespace ptfremote {

TableShape ShapeMessage(const fileaccess::FileDescriptor& table);

}  // namespace ptfremote

#endif  // TOOLS_REMOTE_SHAPE_MESSAGE_H_
