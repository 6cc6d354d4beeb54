/*
 * Defines the exception that ends an engine operation when an internal rule breaks, and the texts
 * shown for such a failure at report, driver and fatal-error level.
 */
#include "ptf/store/ptf_fail.h"

namespace ptf {

namespace {
// The longest replacement text the runtime may supply for a report.
constexpr size_t kMaxReplacementLength = 219;
}  // namespace

// what_ is built once here, so the pointer that what() returns stays valid for as long as the
// exception lives.
PtfFail::PtfFail(int code)
    : code_(code), what_("PtfFail " + std::to_string(code)) {}

std::string PtfFail::Message(bool report, const std::string& replacement) {
  if (!report) return std::string();
  // A longer replacement is cut to the cap (300 characters give 219), and a shorter one is kept
  // whole.
  if (!replacement.empty()) return replacement.substr(0, kMaxReplacementLength);
  return kFailReportText;
}

std::string PtfFail::DriverCodeText() const { return std::to_string(code_); }

std::string PtfFail::DriverText(const std::string& message) {
  return message.empty() ? std::string(kFailDriverText) : message;
}

std::string PtfFail::FatalText(const std::string& message) const {
  return message + " (" + std::to_string(code_) + ")";
}

void RaiseFail(int code) { throw PtfFail(code); }

}  // namespace ptf
