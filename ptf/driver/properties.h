// PLACEHOLDER until the properties module lands: the interface only.
#ifndef PTF_DRIVER_PROPERTIES_H_
#define PTF_DRIVER_PROPERTIES_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fileaccess/descriptors.h"
#include "ptf/driver/driver_table.h"

namespace ptf {

inline constexpr int32_t kPropTraceFile = 29443;
inline constexpr int32_t kPropRemoteName = 29510;

std::optional<int> GetCommonProperty(DriverTable& t, int32_t property,
                                     int32_t index, std::string* answer);
std::optional<int> SetCommonProperty(DriverTable*& t,
                                     fileaccess::FileDescriptor* descriptor,
                                     int32_t property, int32_t index,
                                     std::string_view value);
std::optional<int> GetEngineProperty(DriverTable& t, int32_t property,
                                     int32_t index, std::string* answer);
std::optional<int> SetEngineProperty(DriverTable& t, int32_t property,
                                     int32_t index, std::string_view value);
int GetKeyProperty(DriverTable& t, const PtfKey& key, int32_t property,
                   int32_t component, std::string* answer);
int GetBlobProperty(DriverTable& t, uint32_t number, int32_t property,
                    std::string* answer);
int SetBlobProperty(DriverTable& t, uint32_t number, int32_t property,
                    std::string_view value);
std::optional<int32_t> ParsePropertyNumber(std::string_view text);

}  // namespace ptf

#endif  // PTF_DRIVER_PROPERTIES_H_
