/*
 * Builds the AppManifest the shell starts from, using constants produced at build time. These are
 * the product configuration, package metadata, window icon, bridge and IPC script lists and
 * command grants, plus a pointer to the asset table the caller passes in.
 */
#include "context.h"

#include <cstddef>

#include "permissions.h"

// Generated at build time from icons/32x32.png and manifest/bridge/*.js.
extern const uint8_t app_icon_rgba[];
extern const int app_icon_rgba_width;
extern const int app_icon_rgba_height;
extern const char* const bridge_scripts[];
extern const size_t bridge_scripts_count;
extern const char* const ipc_scripts[];
extern const size_t ipc_scripts_count;

namespace manifest {

AppManifest generate_context(const platform::AssetTable& assets) {
  AppManifest m;
  m.config = product_config();
  m.package = package_metadata();
  m.default_window_icon = Icon{app_icon_rgba, app_icon_rgba_width, app_icon_rgba_height};
  // Each script becomes a string_view sized by strlen over the generated static text, so nothing
  // is copied.
  for (size_t i = 0; i < bridge_scripts_count; ++i) m.bridge_scripts.emplace_back(bridge_scripts[i]);
  for (size_t i = 0; i < ipc_scripts_count; ++i) m.ipc_scripts.emplace_back(ipc_scripts[i]);
  m.permissions = command_grants();
  // Only the address is stored, so the table passed in must outlive every copy of the manifest.
  m.assets = &assets;
  return m;
}

}  // namespace manifest
