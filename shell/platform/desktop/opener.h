#pragma once

#include <string>

#include "result.h"

// Opens an address with the desktop's default handler: the browser, the mail program, ...
namespace platform::opener {

// Hands `address` to the default handler of its scheme, never through a shell: GIO's default
// application first, then xdg-open with the address as its only argument. An address without
// a scheme of its own (a relative path, a text starting with "-") is refused, so that nothing
// can be read as a file name or an option. Success means the handler was started, not that it
// managed to open the address. Main thread.
Status open(const std::string& address);

}  // namespace platform::opener
