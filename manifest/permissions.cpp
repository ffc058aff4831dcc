/*
 * Builds the fixed permission manifests and the one grant rule, then resolves rules into
 * per-command grants. A Resolver expands each reference of a rule, either a qualified "key:id" or
 * a bare id taken in the app manifest. A default or named set expands recursively, and a plain
 * entry adds its allowed and denied commands. resolve_grants then drops every command some entry
 * denies and emits the rest sorted by command name. command_grants caches that result once.
 */
#include "permissions.h"

#include <algorithm>
#include <set>
#include <utility>

namespace manifest {

namespace {

// in_default puts the command's allow- permission into the area's default set.
struct Declared {
  std::string command;  // as a page sends it
  bool in_default;
};

// "allow-" and "deny-" for each command, named after the part after any "area:" prefix with
// every "_" written as "-".
PermissionManifest area_manifest(std::string key, const std::vector<Declared>& commands,
                                 bool has_default) {
  PermissionManifest m;
  m.key = std::move(key);
  std::vector<std::string> defaults;
  for (const Declared& d : commands) {
    // "dialog:save" becomes "save"; "app_info", with no colon, stays whole and then becomes
    // "app-info".
    std::string name = d.command.substr(d.command.rfind(':') + 1);  // npos + 1 == 0
    std::replace(name.begin(), name.end(), '_', '-');
    PermissionEntry allow{"allow-" + name, {d.command}, {}};
    PermissionEntry deny{"deny-" + name, {}, {d.command}};
    if (d.in_default) defaults.push_back(allow.identifier);
    // emplace leaves an existing identifier in place, so of two commands with the same tail only
    // the first one's entries are kept.
    m.permissions.emplace(allow.identifier, allow);
    m.permissions.emplace(deny.identifier, deny);
  }
  // Without has_default the optional stays empty and "key:default" fails to resolve;
  // global-shortcut gets an empty default set, which resolves to nothing.
  if (has_default) m.default_set = defaults;
  return m;
}

std::vector<PermissionManifest> build_manifests() {
  std::vector<PermissionManifest> all;
  // The program's own commands. No default set: the rule names each permission.
  all.push_back(area_manifest(kAppManifestKey,
                              {{"app_info", false},
                               {"app_ready", false},
                               {"notify", false},
                               {"open_external", false},
                               {"save_file", false},
                               {"sign_in", false}},
                              false));

  // The shell's own areas. It implements only event subscription, so that is all that
  // "core:default" can hold.
  PermissionManifest core;
  // core declares no permissions itself; its default set only forwards to "core:event:default", a
  // reference qualified with another key.
  core.key = "core";
  core.default_set = std::vector<std::string>{"core:event:default"};
  all.push_back(core);
  all.push_back(area_manifest("core:event", {{"event:listen", true}, {"event:unlisten", true}},
                              true));

  // Shell services used natively. Their page functions exist, but no rule grants these
  // permissions, so every page call of them is refused.
  all.push_back(area_manifest("autostart",
                              {{"autostart:enable", true},
                               {"autostart:disable", true},
                               {"autostart:is_enabled", true}},
                              true));
  all.push_back(area_manifest(
      "dialog", {{"dialog:save", true}, {"dialog:open", true}, {"dialog:message", true}}, true));
  all.push_back(area_manifest("global-shortcut",
                              {{"global-shortcut:register", false},
                               {"global-shortcut:unregister", false},
                               {"global-shortcut:is_registered", false}},
                              true));
  all.push_back(area_manifest("notification",
                              {{"notification:notify", true},
                               {"notification:is_permission_granted", true},
                               {"notification:request_permission", true}},
                              true));
  all.push_back(area_manifest("opener", {{"opener:open_url", true}}, true));
  return all;
}

std::vector<GrantRule> build_rules() {
  GrantRule main;
  main.name = "main-window";
  main.windows = {"main"};
  // "core:default" is qualified; the bare "allow-" names resolve in the app manifest, the context
  // that resolve_grants passes.
  main.permissions = {"core:default",       "allow-app-info",        "allow-app-ready",
                      "allow-notify",       "allow-open-external",   "allow-save-file",
                      "allow-sign-in"};
  return {main};
}

class Resolver {
 public:
  explicit Resolver(const std::vector<PermissionManifest>& manifests) : manifests_(manifests) {}

  // Adds what `reference` grants and denies; `context` is the manifest a bare name belongs to.
  platform::Status add(const std::string& reference, const std::string& context) {
    std::string key = context;
    std::string id = reference;
    // The last colon splits key from id: "core:event:allow-listen" gives key "core:event" and id
    // "allow-listen", while "allow-app-info" keeps the context as its key.
    size_t colon = reference.rfind(':');
    if (colon != std::string::npos) {
      key = reference.substr(0, colon);
      id = reference.substr(colon + 1);
    }
    const PermissionManifest* m = find(key);
    if (!m) return platform::error("unknown permission manifest " + key);

    std::string full = key + ":" + id;
    const std::vector<std::string>* set = nullptr;
    // Other ids are tried as named sets before permissions, so a set and an entry with the same id
    // resolve to the set.
    if (id == "default") {
      if (!m->default_set) return platform::error(key + " has no default set");
      set = &*m->default_set;
    } else if (auto named = m->named_sets.find(id); named != m->named_sets.end()) {
      set = &named->second;
    }
    if (set) {
      // open_ holds the sets being expanded on the current path, so reaching one again is a cycle;
      // erasing it afterwards lets the same set be reached along separate paths.
      if (!open_.insert(full).second) return platform::error("permission set " + full +
                                                              " includes itself");
      for (const std::string& member : *set) {
        // Members resolve with this set's key as context: "core:default" reaches
        // "core:event:default", whose bare members "allow-listen" and "allow-unlisten" then name
        // entries of "core:event".
        platform::Status status = add(member, key);
        if (!status) return status;
      }
      open_.erase(full);
      return platform::Status::success();
    }

    auto entry = m->permissions.find(id);
    if (entry == m->permissions.end()) return platform::error("unknown permission " + full);
    // allowed and denied accumulate over every reference of a rule; which one wins is settled only
    // in resolve_grants.
    allowed.insert(entry->second.allowed.begin(), entry->second.allowed.end());
    denied.insert(entry->second.denied.begin(), entry->second.denied.end());
    return platform::Status::success();
  }

  std::set<std::string> allowed;
  std::set<std::string> denied;

 private:
  // The first manifest with the key wins.
  const PermissionManifest* find(const std::string& key) const {
    for (const auto& m : manifests_) {
      if (m.key == key) return &m;
    }
    return nullptr;
  }

  const std::vector<PermissionManifest>& manifests_;
  std::set<std::string> open_;
};

}  // namespace

const std::vector<PermissionManifest>& permission_manifests() {
  static const std::vector<PermissionManifest> manifests = build_manifests();
  return manifests;
}

const std::vector<GrantRule>& grant_rules() {
  static const std::vector<GrantRule> rules = build_rules();
  return rules;
}

platform::Result<std::vector<platform::CommandGrant>> resolve_grants(
    const std::vector<PermissionManifest>& manifests, const std::vector<GrantRule>& rules) {
  std::vector<platform::CommandGrant> grants;
  for (const GrantRule& rule : rules) {
    // A fresh Resolver per rule keeps one rule's allowed and denied commands out of another's.
    Resolver resolver(manifests);
    for (const std::string& reference : rule.permissions) {
      platform::Status status = resolver.add(reference, kAppManifestKey);
      if (!status) return platform::error(status.error());
    }
    for (const std::string& command : resolver.allowed) {
      // A deny overrides an allow from any permission of the same rule, whatever the order of the
      // references.
      if (resolver.denied.count(command)) continue;
      // With no remote patterns a command gets one grant marked true with an empty remote;
      // otherwise it gets one grant per remote, marked false.
      if (rule.remotes.empty()) {
        grants.push_back({command, rule.windows, rule.webviews, true, ""});
      } else {
        for (const std::string& remote : rule.remotes) {
          grants.push_back({command, rule.windows, rule.webviews, false, remote});
        }
      }
    }
  }
  // stable_sort merges the rules and keeps rule order among grants for the same command. The
  // shipped rule gives app_info, app_ready, event:listen, event:unlisten, notify, open_external,
  // save_file, sign_in.
  std::stable_sort(grants.begin(), grants.end(),
                   [](const auto& a, const auto& b) { return a.command < b.command; });
  return grants;
}

const std::vector<platform::CommandGrant>& command_grants() {
  // The data above always resolves (a test holds it to that); if it ever did not, the page
  // would be granted nothing rather than something unchecked.
  static const std::vector<platform::CommandGrant> grants =
      resolve_grants(permission_manifests(), grant_rules())
          .value_or(std::vector<platform::CommandGrant>{});
  return grants;
}

}  // namespace manifest
