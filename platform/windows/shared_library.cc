/*
 * Loads a library by path and looks up one exported function; the library is released only when
 * the function is missing, so a found function stays loaded.
 */
#include "platform/shared_library.h"

#include <windows.h>

#include "platform/windows/wide_names.h"

namespace platform {

void* LoadLibraryFunction(const std::string& path, const char* name) {
  std::wstring wide;
  if (!ToWide(path, &wide)) return nullptr;
  const HMODULE library = LoadLibraryW(wide.c_str());
  if (library == nullptr) return nullptr;
  void* function = reinterpret_cast<void*>(GetProcAddress(library, name));
  if (function == nullptr) FreeLibrary(library);
  return function;
}

}  // namespace platform
