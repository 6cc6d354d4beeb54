// The transaction marker of a data file and the names of transaction
// control files.
//
// Marker record: key one byte 0xFF; data the transaction id (4 bytes,
// little-endian), then the control file's name and a terminating zero byte.
// The name is explicit, or the placeholder "C:\pTf.TCF", which stands for
// the default control file beside the data file.
//
// Control file record: key the transaction id (4 bytes, little-endian), no
// data. It exists while the transaction with that id is committing.
#ifndef PTF_COMMIT_TRANSACTION_MARKER_H_
#define PTF_COMMIT_TRANSACTION_MARKER_H_

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ptf {

// The key of the marker record.
inline constexpr std::array<uint8_t, 1> kMarkerKey = {0xFF};
inline constexpr size_t kTransactionIdWidth = 4;
// The marker's name of the default control file, compared exactly.
inline constexpr char kDefaultTcfPlaceholder[] = "C:\\pTf.TCF";
// The default control file's name inside the data file's directory.
inline constexpr char kDefaultTcfLeaf[] = "ptf.tcf";
inline constexpr char kDirectorySeparator = '/';

struct TransactionMarker {
  uint32_t id = 0;
  std::string control_file;  // explicit name or kDefaultTcfPlaceholder

  bool operator==(const TransactionMarker&) const = default;
};

// The marker record's data bytes.
std::vector<uint8_t> EncodeMarker(const TransactionMarker& marker);

// The marker in `data`; nothing when the data is shorter than the id. A
// name without its terminating zero runs to the end of the data.
std::optional<TransactionMarker> DecodeMarker(std::span<const uint8_t> data);

// The key of the control file record of transaction `id`.
std::array<uint8_t, kTransactionIdWidth> ControlRecordKey(uint32_t id);

// The default control file of data file `data_file`: its name up to and
// including the last '/' (nothing when it has none) followed by "ptf.tcf".
std::string DefaultTcfName(std::string_view data_file);

// The control file a marker names for data file `data_file`: the default
// one for the placeholder, else the explicit name.
std::string ControlFileOf(const TransactionMarker& marker,
                          std::string_view data_file);

}  // namespace ptf

#endif  // PTF_COMMIT_TRANSACTION_MARKER_H_
