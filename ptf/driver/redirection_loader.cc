/*
 * Resolves the optional redirection service. A library named by the environment variable comes
 * first, otherwise the library file beside the running program. The chosen library's factory makes
 * the service.
 */
#include "ptf/driver/redirection_loader.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "platform/process.h"
#include "platform/shared_library.h"

namespace ptf {

RedirectionService* LoadRedirectionService(const std::string& path) {
  // The library stays loaded for the life of the process: its service does.
  using Factory = RedirectionService* (*)();
  const auto factory = reinterpret_cast<Factory>(
      platform::LoadLibraryFunction(path, kRedirectionFactory));
  // Null when the library or its factory symbol cannot be found. Otherwise the factory's result is
  // returned as it is, and that result may itself be null.
  if (factory == nullptr) return nullptr;
  return factory();
}

RedirectionService* FindRedirectionService() {
  const char* named = std::getenv(kRedirectionLibraryVariable);
  // A variable that is set but empty falls through to the search beside the program.
  if (named != nullptr && *named != '\0') return LoadRedirectionService(named);
  const std::filesystem::path program = platform::ProgramPath("");
  if (program.empty()) return nullptr;
  std::error_code error;
  const std::filesystem::path beside =
      program.parent_path() / kRedirectionLibraryName;
  // The error_code form does not throw, and any error counts as no library.
  if (!std::filesystem::is_regular_file(beside, error)) return nullptr;
  return LoadRedirectionService(beside.string());
}

}  // namespace ptf
