#include "lib.h"

#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "app.h"
#include "bridge.h"
#include "commands.h"
#include "gobj.h"
#include "navigation.h"
#include "notifications.h"
#include "opener.h"
#include "scheme.h"
#include "single_instance.h"
#include "tasks.h"
#include "user_dirs.h"
#include "web_context.h"

// Generated at build time from client-dist.
extern const platform::AssetTable app_asset_table;

namespace shell {
namespace {

constexpr const char* kTrayNoticeTitle = "Tessik Notes is still running";
constexpr const char* kTrayNoticeBody =
    "Reminders still pop up. Open it from its icon, or press Ctrl+Alt+N for a quick note.";
// A page that died three times in a row is not loaded again: the window and a notification say so.
constexpr const char* kPageLostText =
    "Tessik Notes stopped three times in a row, so it wasn't opened again.";
constexpr const char* kPageLostRetry = "Try again";
constexpr const char* kPageLostTitle = "Tessik Notes stopped";
constexpr const char* kPageLostBody =
    "It stopped three times in a row, so reminders won't pop up. Open it from its icon to try again.";
constexpr size_t kContextStack = 8 * 1024 * 1024;

AppHandle* handle = nullptr;

void* build_context_on_thread(void* out) {
  auto* slot = static_cast<std::unique_ptr<manifest::AppManifest>*>(out);
  *slot = std::make_unique<manifest::AppManifest>(manifest::generate_context(app_asset_table));
  return nullptr;
}

// The manifest is large constant data: it is built on a thread of its own with a big stack,
// never on the main thread's.
manifest::AppManifest build_context() {
  std::unique_ptr<manifest::AppManifest> result;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kContextStack);
  pthread_t thread;
  if (pthread_create(&thread, &attr, build_context_on_thread, &result) != 0) {
    pthread_attr_destroy(&attr);
    platform::fatal("unable to create thread with 8MiB stack");
  }
  pthread_attr_destroy(&attr);
  pthread_join(thread, nullptr);
  if (!result) {
    std::fprintf(stderr, "the generated application context failed during its creation\n");
    std::exit(101);
  }
  return std::move(*result);
}

std::vector<std::string> page_scripts(const manifest::AppManifest& m) {
  std::vector<std::string> scripts;
  for (auto s : m.ipc_scripts) scripts.emplace_back(s);
  if (m.config.with_global_api) {
    for (auto s : m.bridge_scripts) scripts.emplace_back(s);
  }
  return scripts;
}

#ifdef TESSIK_IDENTITY_CERT
// Local builds only: the identity stand-in's own certificate, kept beside its data in the user's
// data folder, is trusted for the identity host alone. Without the file nothing extra is trusted.
void trust_identity_certificate(const std::string& host) {
  platform::GStr path(g_build_filename(g_get_user_data_dir(), TESSIK_IDENTITY_CERT, nullptr));
  g_autoptr(GTlsCertificate) certificate = g_tls_certificate_new_from_file(path.get(), nullptr);
  if (certificate == nullptr) return;
  webkit_web_context_allow_tls_certificate_for_host(platform::web_context::context(), certificate,
                                                    host.c_str());
}
#endif

// The start-up benchmark measures exec to the first page call: it names a file through this
// variable, and the first call writes the monotonic clock there. Unset, nothing happens.
void mark_first_call() {
  const char* path = g_getenv("TESSIK_BENCH_FIRST_CALL");
  if (!path || !*path) return;
  std::string stamp = std::to_string(g_get_monotonic_time());
  platform::ignore(g_file_set_contents(path, stamp.c_str(), -1, nullptr));
}

bool has_argument(const std::vector<std::string>& args, const char* wanted) {
  for (const auto& a : args) {
    if (a == wanted) return true;
  }
  return false;
}

}  // namespace

AppHandle& app_handle() { return *handle; }
State& app_state() { return *handle->state; }

void run(int argc, char** argv) {
  static AppHandle app;  // lives until exit, as every handler holds on to it
  handle = &app;
  for (int i = 0; i < argc; ++i) app.args.emplace_back(argv[i]);
  app.automation = has_argument(app.args, "--automation");

  // Services in registration order; each is initialised when the shell is built below.
  app.autostart.args = {"--hidden"};
  app.quick_note_shortcut = platform::shortcut::make(
      platform::shortcut::kAlt | platform::shortcut::kControl,
      *platform::shortcut::key_number("KeyN"));

  app.manifest = build_context();
  app.autostart.entry_name = app.manifest.config.product_name;

  // Building the shell: the display, then the single-instance check, which ends a second
  // launch here, before any window, tray or shortcut of its own exists.
  platform::Status gui = platform::init_gui(&argc, &argv);
  if (!gui) platform::fatal("error while running Tessik Notes: " + gui.error());
  platform::single_instance::claim(
      app.manifest.config.identifier, app.args,
      [](std::vector<std::string> forwarded, std::string cwd) {
        on_second_instance(app_handle(), std::move(forwarded), std::move(cwd));
      });
  platform::shortcut::install(
      [](const platform::shortcut::Shortcut& fired, platform::shortcut::KeyState state) {
        on_global_shortcut(app_handle(), fired, state);
      });

  // The settings folder holds nobody else's business either; an open one is tightened now.
  if (auto dir = settings_dir(app.manifest.config.identifier)) {
    if (g_file_test(dir->c_str(), G_FILE_TEST_IS_DIR)) {
      platform::ignore(platform::make_private_dir(*dir));
    }
  }
  platform::web_context::init({app.manifest.config.identifier, app.automation,
                               [] { return platform::view_of_window(kMainLabel); },
                               page_scripts(app.manifest)});
#ifdef TESSIK_IDENTITY_CERT
  trust_identity_certificate(manifest::build_settings().identity_host);
#endif
  platform::register_app_scheme(kOwnScheme, kOwnOrigin, app.manifest.config.csp,
                                *app.manifest.assets);
  platform::bridge::install({kOwnOrigin, app.manifest.permissions,
                             [](platform::bridge::Call call) {
                               return invoke_app_command(app_handle(), std::move(call));
                             },
                             mark_first_call});
  // Under WebDriver the end of the session closes the main view; that ends the program.
  platform::set_view_close_handler([](const std::string& label) {
    if (app_handle().automation && label == kMainLabel) platform::request_exit(0);
  });

  int status = platform::run_loop(
      [shortcut = app.quick_note_shortcut] { return setup_app(app_handle(), shortcut); });
  std::exit(status);
}

platform::Status setup_app(AppHandle& app, platform::shortcut::Shortcut shortcut) {
  const auto& config = app.manifest.config;
  Settings settings = load_settings(config.identifier);
  static State state;  // registered once; a second setup would keep this one
  if (!app.state) {
    state.told_about_tray = settings.told_about_tray;
    app.state = &state;
  }

  platform::ignore(platform::shortcut::register_shortcut(shortcut));

  bool hidden = has_argument(app.args, "--hidden");

  platform::WindowOptions main;
  main.label = kMainLabel;
  main.url = std::string(kOwnOrigin) + "/";
  main.title = config.product_name;
  main.width = 1200;
  main.height = 800;
  main.min_size = std::make_pair(360, 480);
  main.visible = !hidden;
  // No file-drop handling of the shell's own: drops reach the page as HTML drag-and-drop events.
  main.icon_rgba = app.manifest.default_window_icon.rgba;
  main.icon_size = app.manifest.default_window_icon.width;
  main.on_navigate = [](const platform::Navigation& n) {
    return guard_main_navigation(n.address, n.user_gesture, kOwnScheme, kOwnHost,
                                 [](const std::string& text) {
                                   platform::ignore(platform::opener::open(text));
                                 });
  };
  main.page_lost_text = kPageLostText;
  main.page_lost_retry = kPageLostRetry;
  main.on_page_lost = [] {
    platform::notifications::show(app_handle().manifest.config.product_name, kPageLostTitle,
                                  kPageLostBody);
  };
  platform::Status created = platform::create_window(main);
  if (!created) return created;

  // Attached through the loop, as a request; the window already exists.
  platform::post_to_main([] {
    platform::ignore(platform::set_window_event_handler(
        kMainLabel, [](platform::WindowEvent event, bool& prevent) {
          on_main_window_event(app_handle(), event, prevent);
        }));
  });

  auto enabled = platform::autostart::is_enabled(app.autostart);
  using Kind = platform::tray::MenuEntry::Kind;
  platform::tray::Options tray;
  tray.id = kMainLabel;
  tray.rgba = app.manifest.default_window_icon.rgba;
  tray.width = app.manifest.default_window_icon.width;
  tray.height = app.manifest.default_window_icon.height;
  tray.tooltip = config.product_name;
  tray.entries = {
      {Kind::Item, "open", "Open Tessik Notes", false},
      {Kind::Item, "note", "New note (Ctrl+Alt+N)", false},
      {Kind::Item, "list", "New checklist", false},
      {Kind::Separator, "", "", false},
      {Kind::Check, "login", "Start when I sign in", enabled.ok() && enabled.value()},
      {Kind::Separator, "", "", false},
      {Kind::Item, "quit", "Quit Tessik Notes", false},
  };
  tray.on_menu = [](const std::string& id) { on_tray_menu_event(app_handle(), id); };
  tray.on_icon = [](platform::tray::IconEvent event) { on_tray_icon_event(app_handle(), event); };
  return platform::tray::create(std::move(tray));
}

void on_main_window_event(AppHandle& app, platform::WindowEvent event, bool& prevent) {
  if (event != platform::WindowEvent::CloseRequested) return;
  State& state = *app.state;
  bool quitting;
  {
    std::lock_guard<std::mutex> g(state.quitting_lock);
    quitting = state.quitting;
  }
  if (quitting) return;
  prevent = true;
  platform::ignore(platform::hide_window(kMainLabel));

  std::lock_guard<std::mutex> g(state.told_lock);
  if (state.told_about_tray) return;
  state.told_about_tray = true;
  save_settings(app.manifest.config.identifier, true);
  platform::notifications::show(app.manifest.config.product_name, kTrayNoticeTitle,
                                kTrayNoticeBody);
}

void on_tray_menu_event(AppHandle& app, const std::string& id) {
  if (id == "open") {
    show_main_window(app);
  } else if (id == "note") {
    open_quick(app, "quick-note");
  } else if (id == "list") {
    open_quick(app, "quick-list");
  } else if (id == "quit") {
    {
      std::lock_guard<std::mutex> g(app.state->quitting_lock);
      app.state->quitting = true;
    }
    platform::request_exit(0);
  } else if (id == "login") {
    auto before = platform::autostart::is_enabled(app.autostart);
    bool wanted;
    if (before.ok() && before.value()) {
      platform::ignore(platform::autostart::disable(app.autostart));
      wanted = false;
    } else {
      platform::ignore(platform::autostart::enable(app.autostart));
      wanted = true;
    }
    auto after = platform::autostart::is_enabled(app.autostart);
    platform::ignore(platform::tray::set_checked("login", after.ok() ? after.value() : wanted));
  }
}

void on_tray_icon_event(AppHandle& app, platform::tray::IconEvent event) {
  if (event == platform::tray::IconEvent::LeftClickUp) show_main_window(app);
}

void on_global_shortcut(AppHandle& app, const platform::shortcut::Shortcut& fired,
                        platform::shortcut::KeyState state) {
  if (!(fired == app.quick_note_shortcut) || state != platform::shortcut::KeyState::Pressed) return;
  platform::post_to_main([] { open_quick(app_handle(), "quick-note"); });
}

void on_second_instance(AppHandle&, std::vector<std::string>, std::string) {
  platform::post_to_main([] { show_main_window(app_handle()); });
}

void show_main_window(AppHandle&) {
  platform::ignore(platform::unminimize_window(kMainLabel));
  platform::ignore(platform::show_window(kMainLabel));
  platform::ignore(platform::focus_window(kMainLabel));
}

void open_quick(AppHandle& app, const std::string& event) {
  show_main_window(app);
  platform::ignore(platform::bridge::emit(kMainLabel, event, "null"));
}

}  // namespace shell
