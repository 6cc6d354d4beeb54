// The registration record of the PTF driver: what the driver tells its
// callers about itself (names, capabilities, the operation codes and field
// types it supports). The entry routine does not consult it; the driver
// properties answer questions about supported operations and types from it.
#ifndef PTF_DRIVER_DRIVER_REGISTRATION_H_
#define PTF_DRIVER_DRIVER_REGISTRATION_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "fileaccess/driver_interface.h"

namespace ptf {

// Widths of the text fields of the record.
inline constexpr size_t kRegistrationNameSize = 21;
inline constexpr size_t kRegistrationLibrarySize = 13;
inline constexpr size_t kRegistrationNoticeSize = 41;
inline constexpr size_t kRegistrationDisplaySize = 31;
inline constexpr size_t kRegistrationLimitsSize = 56;

inline constexpr uint32_t kPtfCapabilities = 0x01BDEFBF;

// Creates the driver's design-time interface object; the engine never
// calls it.
using DesignTimeFactory = void* (*)();

struct DriverRegistration {
  std::array<char, kRegistrationNameSize> name;  // "PTF", zero-padded
  std::array<char, kRegistrationLibrarySize> library_name;
  std::array<char, kRegistrationNoticeSize> notice;  // free text
  std::array<char, kRegistrationDisplaySize> display_name;
  fileaccess::DriverEntry entry;  // PtfDriverEntry
  uint32_t capabilities;          // kPtfCapabilities
  // Numeric limits of a declaration, little-endian 32-bit words (see
  // driver_registration.cc). Carried for callers; the engine never reads it.
  std::array<uint8_t, kRegistrationLimitsSize> limits;
  // The supported-operation list: a count byte followed by that many
  // DriverOp codes, directly followed by the supported-type list in the
  // same form.
  const uint8_t* operations;
  std::array<char, kRegistrationLibrarySize> design_library_name;
  DesignTimeFactory design_factory;  // none
};

// The driver's one registration record.
const DriverRegistration& PtfRegistration();

// The 73 operation codes of the supported-operation list, in list order.
std::span<const uint8_t> SupportedOperationCodes();

// The 17 field type codes of the supported-type list, in list order.
std::span<const uint8_t> SupportedFieldTypes();

}  // namespace ptf

#endif  // PTF_DRIVER_DRIVER_REGISTRATION_H_
