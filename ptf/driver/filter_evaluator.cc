/*
 * Compiles a filter expression against a table's fields and wraps the result as a RowFilter, then
 * judges each row over the bytes of the table's record buffer. ExpressionFields maps the table's
 * fields into the expression's form. CompileRowFilter compiles over that list with the table's
 * record length. ExpressionFilterEvaluator adapts CompileRowFilter to the FilterEvaluator
 * interface and turns every compile failure into a single error code.
 */
#include "ptf/driver/filter_evaluator.h"

#include <span>
#include <utility>

#include "fileaccess/error_texts.h"

namespace ptf {

namespace {

// Judges the row in the table's record buffer (none: every field reads as
// 0 or the empty text).
class ExpressionRowFilter final : public RowFilter {
 public:
  explicit ExpressionRowFilter(fileaccess::CompiledExpression expression)
      : expression_(std::move(expression)) {}

  bool Accept(const PtfTable& table) override {
    if (table.record_buffer == nullptr) return expression_.Evaluate({});
    // The span covers record_length bytes, the same length the expression was compiled against in
    // CompileRowFilter.
    return expression_.Evaluate(
        std::span<const uint8_t>(table.record_buffer, table.record_length));
  }

  // Only the record buffer is read.
  bool ReadsRecords() const override { return false; }

 private:
  // Held const: Accept only evaluates it, so one compiled expression serves every row of a build.
  const fileaccess::CompiledExpression expression_;
};

}  // namespace

std::vector<fileaccess::ExpressionField> ExpressionFields(
    const PtfTable& table) {
  std::vector<fileaccess::ExpressionField> fields;
  fields.reserve(table.fields.size());
  for (const PtfField& f : table.fields) {
    fields.push_back(fileaccess::ExpressionField{
        f.label.empty() ? f.name : f.label, f.type, f.offset, f.size,
        f.element_count, f.places});
  }
  return fields;
}

std::unique_ptr<RowFilter> CompileRowFilter(
    const PtfTable& table, std::string_view expression,
    fileaccess::ExpressionStatus* status) {
  const std::vector<fileaccess::ExpressionField> fields =
      ExpressionFields(table);
  fileaccess::CompiledExpression compiled;
  const fileaccess::ExpressionStatus result =
      fileaccess::CompiledExpression::Compile(expression, fields,
                                              table.record_length, &compiled);
  // The status is written before the ok check, so a caller learns the reason on failure as well as
  // on success; a null pointer skips it.
  if (status != nullptr) *status = result;
  if (!result.ok()) return nullptr;
  return std::make_unique<ExpressionRowFilter>(std::move(compiled));
}

std::unique_ptr<RowFilter> ExpressionFilterEvaluator::Compile(
    const PtfTable& table, std::string_view expression, int* error) {
  // The detailed ExpressionStatus is dropped here, so the caller gets only the single code; *error
  // is left untouched when compiling succeeds.
  std::unique_ptr<RowFilter> filter = CompileRowFilter(table, expression);
  if (filter == nullptr && error != nullptr) {
    *error = fileaccess::kErrInvalidIndexString;
  }
  return filter;
}

}  // namespace ptf
