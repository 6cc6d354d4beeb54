// Finds the optional redirection service of the process: the shared library
// named by the environment variable PTF_REDIRECTION_LIBRARY, else
// libptf_remote.so beside the program. The library offers
//   extern "C" ptf::RedirectionService* PtfCreateRedirectionService();
// and the service it makes lives as long as the process.
#ifndef PTF_DRIVER_REDIRECTION_LOADER_H_
#define PTF_DRIVER_REDIRECTION_LOADER_H_

#include <string>

#include "ptf/driver/redirection.h"

namespace ptf {

inline constexpr const char* kRedirectionLibraryVariable =
    "PTF_REDIRECTION_LIBRARY";
#ifdef _WIN32
inline constexpr const char* kRedirectionLibraryName = "ptf_remote.dll";
#else
inline constexpr const char* kRedirectionLibraryName = "libptf_remote.so";
#endif
inline constexpr const char* kRedirectionFactory =
    "PtfCreateRedirectionService";

// The service of the library `path`; null when it cannot be loaded or has
// no factory.
RedirectionService* LoadRedirectionService(const std::string& path);

// The service of the library the environment names or the one beside the
// program; null when there is none.
RedirectionService* FindRedirectionService();

}  // namespace ptf

#endif  // PTF_DRIVER_REDIRECTION_LOADER_H_
