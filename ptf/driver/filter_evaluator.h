// The runtime's filter evaluator for BUILD of a dynamic index: the filter
// expression is compiled over the table's fields (fileaccess/expression.h
// gives the language) and each row is judged in the table's record buffer.
#ifndef PTF_DRIVER_FILTER_EVALUATOR_H_
#define PTF_DRIVER_FILTER_EVALUATOR_H_

#include <memory>
#include <string_view>
#include <vector>

#include "fileaccess/expression.h"
#include "ptf/keys/keys.h"
#include "ptf/table/ptf_table.h"

namespace ptf {

// The fields of `table` as an expression names and reads them: each field's
// label (its stored name when it has none), type, offset, size, element
// count and decimal places.
std::vector<fileaccess::ExpressionField> ExpressionFields(
    const PtfTable& table);

// A filter for `expression` over `table`'s fields and record length, or
// null when it does not compile; *status (when given) says why.
std::unique_ptr<RowFilter> CompileRowFilter(
    const PtfTable& table, std::string_view expression,
    fileaccess::ExpressionStatus* status = nullptr);

// The FilterEvaluator that compiles with CompileRowFilter. An expression
// that does not compile fails with 76 "Invalid Index String". It keeps no
// state: one evaluator serves every thread.
class ExpressionFilterEvaluator final : public FilterEvaluator {
 public:
  std::unique_ptr<RowFilter> Compile(const PtfTable& table,
                                     std::string_view expression,
                                     int* error) override;
};

}  // namespace ptf

#endif  // PTF_DRIVER_FILTER_EVALUATOR_H_
