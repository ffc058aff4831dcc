#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "acl.h"
#include "result.h"

// The permission table: what the program and the shell declare, the one rule in force, and the
// grants resolved from them. Built on first use, read-only afterwards; any thread.
namespace manifest {

// The key of the program's own manifest.
inline constexpr const char* kAppManifestKey = "__app-acl__";

// One named permission: commands it grants and commands it forbids.
struct PermissionEntry {
  std::string identifier;
  std::vector<std::string> allowed;
  std::vector<std::string> denied;
};

// The permissions one party declares, under its key.
struct PermissionManifest {
  std::string key;
  std::optional<std::vector<std::string>> default_set;  // what granting "{key}:default" means
  std::map<std::string, PermissionEntry> permissions;   // by identifier
  std::map<std::string, std::vector<std::string>> named_sets;
};

// Windows and web views (glob patterns) that get a list of permissions. Without remote
// patterns the rule covers only pages of the app's own origin.
struct GrantRule {
  std::string name;
  std::vector<std::string> windows;
  std::vector<std::string> webviews;
  std::vector<std::string> remotes;
  // "allow-app-info" names a permission of the program's own manifest; "core:event:allow-listen"
  // one of manifest "core:event"; "core:default" a manifest's default set.
  std::vector<std::string> permissions;
};

// Every manifest: the program's "__app-acl__" with its twelve permissions, the shell's
// "core:default" and "core:event", and the shell services whose page functions exist but are
// never granted (autostart, dialog, global-shortcut, notification, opener).
const std::vector<PermissionManifest>& permission_manifests();

// The one rule in force: window "main", the app's own pages, core:default and the six
// "allow-" permissions of the program.
const std::vector<GrantRule>& grant_rules();

// Grants resolved from `rules`, one per command, ordered by command name; a command that some
// granted permission denies gets no grant. Fails on a reference to an unknown manifest,
// permission or set, or on a set that includes itself.
platform::Result<std::vector<platform::CommandGrant>> resolve_grants(
    const std::vector<PermissionManifest>& manifests, const std::vector<GrantRule>& rules);

// The resolved table the bridge consults: the six commands and "event:listen" and
// "event:unlisten", each for window "main" on the app's own pages.
const std::vector<platform::CommandGrant>& command_grants();

}  // namespace manifest
