/*
 * Splits a remote table name into its scheme, its HOST:PORT address, its file and its table, and
 * refuses anything that does not fit. The scheme decides TLS, the first "/" ends the address, the
 * last ":" in the address splits off the port, and the last "!" after the address splits the file
 * from the table.
 */
#include "tools/remote/remote_name.h"

#include <cctype>

namespace ptfremote {

namespace {

constexpr std::string_view kPlainScheme = "ptf://";
constexpr std::string_view kTlsScheme = "ptfs://";
constexpr size_t kMaxPort = 65535;

bool ValidPort(std::string_view port) {
  // More than five digits are refused before any summing, so the value stays small. "65536" passes
  // this test but fails the range check, and so does "0".
  if (port.empty() || port.size() > 5) return false;
  size_t value = 0;
  for (char c : port) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    value = value * 10 + static_cast<size_t>(c - '0');
  }
  return value > 0 && value <= kMaxPort;
}

}  // namespace

std::optional<RemoteName> ParseRemoteName(std::string_view text) {
  RemoteName name;
  if (text.starts_with(kTlsScheme)) {
    name.tls = true;
    text.remove_prefix(kTlsScheme.size());
  } else if (text.starts_with(kPlainScheme)) {
    text.remove_prefix(kPlainScheme.size());
  } else {
    return std::nullopt;
  }
  const size_t slash = text.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const std::string_view authority = text.substr(0, slash);
  const std::string_view rest = text.substr(slash + 1);
  const size_t colon = authority.rfind(':');
  // Taking the last ":" lets a bracketed IPv6 host keep its own colons; a colon at 0 means an
  // empty host.
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  const std::string_view host = authority.substr(0, colon);
  if (host.front() == '[' && host.back() != ']') return std::nullopt;
  if (!ValidPort(authority.substr(colon + 1))) return std::nullopt;
  const size_t bang = rest.rfind('!');
  if (bang == std::string_view::npos || bang == 0 || bang + 1 == rest.size()) {
    return std::nullopt;
  }
  name.address = std::string(authority);
  name.file = std::string(rest.substr(0, bang));
  name.table = std::string(rest.substr(bang + 1));
  return name;
}

}  // namespace ptfremote
