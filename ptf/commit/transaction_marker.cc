/*
 * Encodes and decodes the data of the transaction marker, and derives control file record keys and
 * control file names; ids are four bytes, little-endian.
 */
#include "ptf/commit/transaction_marker.h"

#include <algorithm>

#include "ptf/store/layout.h"

namespace ptf {

std::vector<uint8_t> EncodeMarker(const TransactionMarker& marker) {
  const std::string& name = marker.control_file;
  // Id, name, terminating zero.
  std::vector<uint8_t> data(kTransactionIdWidth + name.size() + 1, 0);
  StoreLe32(data.data(), marker.id);
  std::copy(name.begin(), name.end(), data.begin() + kTransactionIdWidth);
  return data;
}

std::optional<TransactionMarker> DecodeMarker(std::span<const uint8_t> data) {
  if (data.size() < kTransactionIdWidth) return std::nullopt;
  TransactionMarker marker;
  marker.id = LoadLe32(data.data());
  const auto name = data.subspan(kTransactionIdWidth);
  // The name ends at the first zero byte, so a name containing a zero is cut there.
  const auto end = std::find(name.begin(), name.end(), uint8_t{0});
  marker.control_file.assign(name.begin(), end);
  return marker;
}

std::array<uint8_t, kTransactionIdWidth> ControlRecordKey(uint32_t id) {
  std::array<uint8_t, kTransactionIdWidth> key;
  StoreLe32(key.data(), id);
  return key;
}

std::string DefaultTcfName(std::string_view data_file) {
  // For example, "d/x.ptf" gives "d/ptf.tcf", and "x.ptf" gives "ptf.tcf".
  const size_t slash = data_file.rfind(kDirectorySeparator);
  std::string name;
  if (slash != std::string_view::npos) name = data_file.substr(0, slash + 1);
  return name + kDefaultTcfLeaf;
}

std::string ControlFileOf(const TransactionMarker& marker,
                          std::string_view data_file) {
  // The comparison is exact, so any other spelling is used as an explicit name.
  if (marker.control_file == kDefaultTcfPlaceholder) {
    return DefaultTcfName(data_file);
  }
  return marker.control_file;
}

}  // namespace ptf
