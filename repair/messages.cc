/*
 * Every box goes through the request overload, which holds an error-state snapshot across the box;
 * the text overload only builds a request and drops the answer.
 */
#include "repair/messages.h"

#include "fileaccess/error_state.h"

namespace repair {

unsigned ShowMessage(platform::Console* console,
                     const platform::MessageBoxRequest& request) {
  fileaccess::ErrorStateSnapshot keep_errors;
  return console->MessageBox(request);
}

void ShowMessage(platform::Console* console, const std::string& text) {
  // Only text is set: the default caption is unset and buttons is zero, as the usage-text test
  // checks.
  platform::MessageBoxRequest request;
  request.text = text;
  ShowMessage(console, request);
}

}  // namespace repair
