#include "ptf/driver/redirection_loader.h"

#include <dlfcn.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace ptf {

RedirectionService* LoadRedirectionService(const std::string& path) {
  // The library stays loaded for the life of the process: its service does.
  void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) return nullptr;
  using Factory = RedirectionService* (*)();
  const auto factory =
      reinterpret_cast<Factory>(dlsym(library, kRedirectionFactory));
  if (factory == nullptr) {
    dlclose(library);
    return nullptr;
  }
  return factory();
}

RedirectionService* FindRedirectionService() {
  const char* named = std::getenv(kRedirectionLibraryVariable);
  if (named != nullptr && *named != '\0') return LoadRedirectionService(named);
  std::error_code error;
  const std::filesystem::path program =
      std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return nullptr;
  const std::filesystem::path beside =
      program.parent_path() / kRedirectionLibraryName;
  if (!std::filesystem::is_regular_file(beside, error)) return nullptr;
  return LoadRedirectionService(beside.string());
}

}  // namespace ptf
