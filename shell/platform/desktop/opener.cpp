#include "opener.h"

#include <gio/gio.h>

#include "gobj.h"

namespace platform::opener {
namespace {

Status spawn_xdg_open(const std::string& address) {
  GStr program(g_find_program_in_path("xdg-open"));
  if (!program) return error("No program to open the address with");
  char* argv[] = {program.get(), const_cast<char*>(address.c_str()), nullptr};
  g_autoptr(GError) err = nullptr;
  // Without DO_NOT_REAP_CHILD GLib reaps the child itself, so no zombie is left behind.
  if (!g_spawn_async(nullptr, argv, nullptr, G_SPAWN_STDIN_FROM_DEV_NULL, nullptr, nullptr, nullptr,
                     &err))
    return error("Failed to open the address: " + std::string(err->message));
  return Status::success();
}

}  // namespace

Status open(const std::string& address) {
  if (!g_uri_peek_scheme(address.c_str())) return error("Not an address: \"" + address + "\"");
  g_autoptr(GError) err = nullptr;
  if (g_app_info_launch_default_for_uri(address.c_str(), nullptr, &err)) return Status::success();
  // GIO knows no handler (no desktop database, say); xdg-open may still find one.
  return spawn_xdg_open(address);
}

}  // namespace platform::opener
