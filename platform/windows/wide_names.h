// Names at the Windows system boundary: the program speaks its own
// character set (the ANSI code page, as every narrow string of the C
// library does), the system's wide functions speak UTF-16.
#ifndef PLATFORM_WINDOWS_WIDE_NAMES_H_
#define PLATFORM_WINDOWS_WIDE_NAMES_H_

#include <string>

namespace platform {

// `narrow` in UTF-16; false when it holds a byte sequence the code page
// does not define.
bool ToWide(const std::string& narrow, std::wstring* wide);

// `wide` in the program's character set; characters the code page lacks
// become '?'.
std::string ToNarrow(const std::wstring& wide);

// `arg` quoted for a command line, as the C library of the started program
// splits it into arguments: backslashes double only before a quote.
std::wstring QuotedArgument(const std::wstring& arg);

// The platform error number of a Windows error code (GetLastError): the
// engine's numbers are Windows' own, so the code passes through unless it
// is beyond what the engine knows, when it becomes kErrGeneralFailure.
int FromWindowsError(unsigned long code);

}  // namespace platform

#endif  // PLATFORM_WINDOWS_WIDE_NAMES_H_
