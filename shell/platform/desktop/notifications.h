#pragma once

#include <string>

// Desktop notifications through org.freedesktop.Notifications on the session bus.
namespace platform::notifications {

// Sends one notification and returns at once: the bus connection and the call happen on a
// task thread, and every failure (no bus, no notification server) is dropped, since a missed
// notice is never worth stopping for. Any thread.
// `body` is plain text; servers may read the body as markup, so it is sent escaped.
void show(std::string app_name, std::string title, std::string body);

// The plain text as notification body markup: "&", "<", ">", quotes escaped, invalid UTF-8
// replaced. Pure; any thread.
std::string body_markup(const std::string& body);

}  // namespace platform::notifications
