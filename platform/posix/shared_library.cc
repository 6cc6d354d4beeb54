/*
 * Loads a shared library with dlopen and looks up one function with dlsym.
 */
#include "platform/shared_library.h"

#include <dlfcn.h>

namespace platform {

void* LoadLibraryFunction(const std::string& path, const char* name) {
  void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) return nullptr;
  void* function = dlsym(library, name);
  // The handle is closed only on failure; a found function keeps its library loaded.
  if (function == nullptr) dlclose(library);
  return function;
}

}  // namespace platform
