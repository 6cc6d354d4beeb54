// PtfFail: the engine's reaction to a broken internal rule.
//
// Engine code raises it with RaiseFail(code); it unwinds to the operation
// frame of the driver, which ends the operation with error 90 and marks the
// table damaged. Everything held on the way (locks, cursors, buffers) is
// released by the destructors of its owners.
#ifndef PTF_STORE_PTF_FAIL_H_
#define PTF_STORE_PTF_FAIL_H_

#include <exception>
#include <string>

namespace ptf {

// The default text of a reported failure.
inline constexpr char kFailReportText[] = "Possible data corruption in file";
// The driver-level text of a failure whose message is empty.
inline constexpr char kFailDriverText[] = "PTF File Driver Error";

class PtfFail : public std::exception {
 public:
  explicit PtfFail(int code);

  // The numeric code of the broken rule (ptf/store/fail_codes.h).
  int code() const { return code_; }

  // "PtfFail <code>"; for logs and test output only.
  const char* what() const noexcept override { return what_.c_str(); }

  // The failure's message as the operation frame shows it: empty unless the
  // frame asked for a report, else `replacement` when the runtime has one
  // loaded (cut to 219 characters), else "Possible data corruption in
  // file".
  static std::string Message(bool report, const std::string& replacement = "");

  // The driver-level error code text: the code written in decimal.
  std::string DriverCodeText() const;

  // The driver-level error text: `message`, or "PTF File Driver Error" when
  // it is empty.
  static std::string DriverText(const std::string& message);

  // The text of the fatal error box used when no operation frame catches the
  // failure: `message`, " (", the code and ")".
  std::string FatalText(const std::string& message) const;

 private:
  int code_;
  std::string what_;
};

// Throws PtfFail(code). Never returns.
[[noreturn]] void RaiseFail(int code);

}  // namespace ptf

#endif  // PTF_STORE_PTF_FAIL_H_
