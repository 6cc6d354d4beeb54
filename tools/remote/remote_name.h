// The remote name of a redirected table, as a program gives it with the
// remote-name property:
//
//   ptf://HOST:PORT/FILE!TABLE    plain connection (loopback servers)
//   ptfs://HOST:PORT/FILE!TABLE   TLS connection
//
// FILE is the data file's name relative to the server's root (it may hold
// "/" for subdirectories); TABLE is the table in it. HOST may be a name, an
// IPv4 address or an IPv6 address in brackets.
#ifndef TOOLS_REMOTE_REMOTE_NAME_H_
#define TOOLS_REMOTE_REMOTE_NAME_H_

#include <optional>
#include <string>
#include <string_view>

namespace ptfremote {

struct RemoteName {
  bool tls = false;
  std::string address;  // HOST:PORT, as gRPC takes it
  std::string file;
  std::string table;
};

// Nullopt when `text` is not of the form above.
std::optional<RemoteName> ParseRemoteName(std::string_view text);

}  // namespace ptfremote

#endif  // TOOLS_REMOTE_REMOTE_NAME_H_
