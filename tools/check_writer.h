// The report of ptf-check as text (one line per problem) or JSON.
#ifndef TOOLS_CHECK_WRITER_H_
#define TOOLS_CHECK_WRITER_H_

#include <ostream>

#include "tools/file_check.h"

namespace ptf::tools {

enum class CheckFormat { kText, kJson };

void WriteCheckReport(std::ostream& out, CheckFormat format,
                      const CheckReport& report);

}  // namespace ptf::tools

#endif  // TOOLS_CHECK_WRITER_H_
