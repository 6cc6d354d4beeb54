// Code loaded at run time: a shared library (a DLL on Windows) and one of
// the functions it exports.
#ifndef PLATFORM_SHARED_LIBRARY_H_
#define PLATFORM_SHARED_LIBRARY_H_

#include <string>

namespace platform {

// Loads the library `path` for the rest of the process's life and returns
// the address of its exported function `name`; null when the library cannot
// be loaded or lacks the function (the library is then unloaded again).
void* LoadLibraryFunction(const std::string& path, const char* name);

}  // namespace platform

#endif  // PLATFORM_SHARED_LIBRARY_H_
