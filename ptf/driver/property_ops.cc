// The property operations: SET_PROPERTY and GET_PROPERTY of the table, its
// fields and memos, GETPROPERTYkey, BLOB_SET_PROP and BLOB_GET_PROP. The
// property number arrives as text; the common handlers of
// ptf/driver/properties.h answer first, the engine's own handlers what
// they decline.
#include <string>

#include "fileaccess/error_texts.h"
#include "ptf/driver/driver_context.h"
#include "ptf/driver/handlers.h"
#include "ptf/driver/properties.h"

namespace ptf::handlers {

namespace {

// Property 29510 on a table that is not redirected: a name redirects it to
// the service (a failed connection leaves it local), an empty one changes
// nothing. A redirected table never gets here (the frame takes it).
int SetRemoteName(OperationCall& c, std::string_view value) {
  if (value.empty()) return 0;
  c.table->remote_name.assign(value);
  const int rc = c.context->redirection().Enter(c.descriptor, value);
  if (rc != 0) {
    c.table->remote_name.clear();
    return rc;
  }
  c.descriptor->options |= fileaccess::kOptionRedirected;
  return 0;
}

}  // namespace

// SET_PROPERTY: A is the value, B the property; without a property nothing
// happens. Setting some properties destroys the table (the frame then goes
// on without one).
int SetProperty(OperationCall& c) {
  const std::optional<int32_t> property =
      ParsePropertyNumber(c.text_b.value_or(std::string()));
  if (!property) return 0;
  const std::string value = c.text_a.value_or(std::string());
  if (*property == kPropRemoteName) return SetRemoteName(c, value);
  const int32_t index = c.words.Int(0);
  DriverTable* table = c.table;
  std::optional<int> rc =
      SetCommonProperty(table, c.descriptor, *property, index, value);
  if (table != c.table) {
    c.table = table;
    c.table_replaced = true;
    return rc.value_or(0);
  }
  if (!rc) rc = SetEngineProperty(*table, *property, index, value);
  return rc.value_or(0);
}

// GET_PROPERTY: A is the property; the answer is the text result. A
// property nobody knows answers empty with result 0.
int GetProperty(OperationCall& c) {
  const std::optional<int32_t> property =
      ParsePropertyNumber(c.text_a.value_or(std::string()));
  if (!property) return 0;
  const int32_t index = c.words.Int(0);
  std::optional<int> rc =
      GetCommonProperty(*c.table, *property, index, &c.text_result);
  if (!rc) rc = GetEngineProperty(*c.table, *property, index, &c.text_result);
  return rc.value_or(0);
}

int GetKeyProperty(OperationCall& c) {
  const std::optional<int32_t> property =
      ParsePropertyNumber(c.text_a.value_or(std::string()));
  if (!property || c.key == nullptr) return 0;
  return ptf::GetKeyProperty(*c.table, *c.key, *property, c.words.Int(0),
                             &c.text_result);
}

int BlobSetProp(OperationCall& c) {
  const std::optional<int32_t> property =
      ParsePropertyNumber(c.text_b.value_or(std::string()));
  if (!property) return 0;
  return SetBlobProperty(*c.table, static_cast<uint16_t>(c.words.Int(0)),
                         *property, c.text_a.value_or(std::string()));
}

int BlobGetProp(OperationCall& c) {
  const std::optional<int32_t> property =
      ParsePropertyNumber(c.text_a.value_or(std::string()));
  if (!property) return 0;
  return GetBlobProperty(*c.table, static_cast<uint16_t>(c.words.Int(0)),
                         *property, &c.text_result);
}

}  // namespace ptf::handlers
