// The repair utility's message boxes. A box never changes the calling
// thread's file error state: what ERRORCODE and ERROR answer before the box
// they answer after it.
#ifndef REPAIR_MESSAGES_H_
#define REPAIR_MESSAGES_H_

#include <string>

#include "platform/console.h"

namespace repair {

// Shows `request` on `console` and returns the button chosen.
unsigned ShowMessage(platform::Console* console,
                     const platform::MessageBoxRequest& request);

// Shows `text` without caption or icon, with the single button "OK".
void ShowMessage(platform::Console* console, const std::string& text);

}  // namespace repair

#endif  // REPAIR_MESSAGES_H_
