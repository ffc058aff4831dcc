#include "windows.h"

#include <gtk/gtk.h>

#include <cstdio>
#include <map>
#include <memory>

#include "gobj.h"
#include "page_deaths.h"
#include "tasks.h"
#include "web_context.h"

namespace platform {
namespace {

struct Window {
  std::string label;
  GtkWidget* window = nullptr;  // owned by GTK until destroyed
  WebKitWebView* view = nullptr;  // a child of window
  NavigationHandler on_navigate;
  WindowEventHandler on_event;
  std::string start_url;    // where the page is loaded again after its web process died
  guint reload_source = 0;  // a pending such load
  PageDeaths deaths;
  std::string page_lost_text;
  std::string page_lost_retry;
  std::function<void()> on_page_lost;
  // While the page is given up: the view, out of the window, and the message in its place.
  GObj<GtkWidget> held_view;
  GtkWidget* lost_box = nullptr;
  GtkWidget* retry_button = nullptr;
};

// Entries are erased on "destroy"; the unique_ptr keeps each Window at a stable address for
// the signal handlers that point at it.
std::map<std::string, std::unique_ptr<Window>>& registry() {
  assert_main_thread("the window registry");  // every window entry point comes through here
  static auto* r = new std::map<std::string, std::unique_ptr<Window>>();
  return *r;
}

std::function<void(const std::string&)>& view_close_handler() {
  static auto* h = new std::function<void(const std::string&)>();
  return *h;
}

Window* find(const std::string& label) {
  auto it = registry().find(label);
  return it == registry().end() ? nullptr : it->second.get();
}

Status missing(const std::string& label) { return error("window not found: " + label); }

void emit(Window* w, WindowEvent event, bool& prevent) {
  if (w->on_event) w->on_event(event, prevent);
}

gboolean delete_event_cb(GtkWidget*, GdkEvent*, gpointer data) {
  auto* w = static_cast<Window*>(data);
  bool prevent = false;
  emit(w, WindowEvent::CloseRequested, prevent);
  return prevent ? TRUE : FALSE;
}

gboolean focus_cb(GtkWidget* window, GdkEvent* event, gpointer data) {
  // An attention request has done its job once the user comes to the window.
  if (event->type == GDK_FOCUS_CHANGE && event->focus_change.in) {
    gtk_window_set_urgency_hint(GTK_WINDOW(window), FALSE);
  }
  bool prevent = false;
  emit(static_cast<Window*>(data), WindowEvent::FocusChanged, prevent);
  return FALSE;
}

void destroy_cb(GtkWidget*, gpointer data) {
  auto* w = static_cast<Window*>(data);
  if (w->reload_source != 0) g_source_remove(w->reload_source);
  // The view goes after its window; nothing it still says may reach the freed entry.
  g_signal_handlers_disconnect_by_data(w->view, w);
  if (w->retry_button) g_signal_handlers_disconnect_by_data(w->retry_button, w);
  std::string label = w->label;
  WindowEventHandler handler = std::move(w->on_event);
  registry().erase(label);  // frees w
  bool prevent = false;
  if (handler) handler(WindowEvent::Destroyed, prevent);
}

gboolean decide_policy_cb(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer data) {
  auto* w = static_cast<Window*>(data);
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = webkit_uri_request_get_uri(request);
  Navigation navigation{uri ? uri : "", webkit_navigation_action_is_user_gesture(action) != FALSE};
  if (!w->on_navigate || w->on_navigate(navigation)) {
    webkit_policy_decision_use(decision);
  } else {
    webkit_policy_decision_ignore(decision);
  }
  return TRUE;
}

// Pages asking for a new window get none: the new-window navigation already went through the
// window's guard in decide-policy, which opened or refused it.
GtkWidget* create_cb(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

void view_close_cb(WebKitWebView*, gpointer data) {
  auto* w = static_cast<Window*>(data);
  if (view_close_handler()) view_close_handler()(w->label);
}

// Loads the page at the address the window was opened with, not the one it was at: a page whose
// opening kills its process (a note that cannot be shown) would be opened again by every load.
void load_start(Window* w) {
  w->deaths.last_load = g_get_monotonic_time();
  webkit_web_view_load_uri(w->view, w->start_url.c_str());
}

gboolean reload_cb(gpointer data) {
  auto* w = static_cast<Window*>(data);
  w->reload_source = 0;
  load_start(w);
  return G_SOURCE_REMOVE;
}

void retry_cb(GtkButton*, gpointer data) {
  auto* w = static_cast<Window*>(data);
  if (!w->lost_box) return;
  g_signal_handlers_disconnect_by_data(w->retry_button, w);
  gtk_widget_destroy(w->lost_box);
  w->lost_box = nullptr;
  w->retry_button = nullptr;
  gtk_container_add(GTK_CONTAINER(w->window), w->held_view.get());
  w->held_view.reset();
  // Asked for: a new row of three.
  w->deaths = PageDeaths{};
  load_start(w);
  gtk_widget_grab_focus(GTK_WIDGET(w->view));
}

// In place of a page that kept dying: its message and a button that loads it again. The view is
// kept, out of the window, for that.
void show_page_lost(Window* w) {
  if (w->lost_box) return;
  GtkWidget* view = GTK_WIDGET(w->view);
  w->held_view = wrap(view);
  gtk_container_remove(GTK_CONTAINER(w->window), view);
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 12);
  gtk_widget_set_halign(box, GTK_ALIGN_CENTER);
  gtk_widget_set_valign(box, GTK_ALIGN_CENTER);
  GtkWidget* label = gtk_label_new(w->page_lost_text.c_str());
  gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
  gtk_label_set_max_width_chars(GTK_LABEL(label), 50);
  gtk_label_set_justify(GTK_LABEL(label), GTK_JUSTIFY_CENTER);
  GtkWidget* button = gtk_button_new_with_label(w->page_lost_retry.c_str());
  gtk_widget_set_halign(button, GTK_ALIGN_CENTER);
  gtk_box_pack_start(GTK_BOX(box), label, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(box), button, FALSE, FALSE, 0);
  g_signal_connect(button, "clicked", G_CALLBACK(retry_cb), w);
  gtk_container_add(GTK_CONTAINER(w->window), box);
  gtk_widget_show_all(box);
  gtk_widget_grab_focus(button);
  w->lost_box = box;
  w->retry_button = button;
  if (w->on_page_lost) w->on_page_lost();
}

// A view whose web process died shows nothing and runs nothing: in the tray that means no
// reminders and no sync, with nothing on screen to tell. The page is loaded again, which starts
// a new process; the page itself picks up what came due meanwhile. One that keeps dying is given
// up, and the window says so.
void web_process_terminated_cb(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                               gpointer data) {
  auto* w = static_cast<Window*>(data);
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;  // asked for, so left alone
  if (w->reload_source != 0 || w->lost_box) return;
  const char* how = reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "ran out of memory"
                                                                       : "crashed";
  AfterDeath next = after_page_death(w->deaths, g_get_monotonic_time());
  if (next.give_up) {
    std::fprintf(stderr, "the page of window %s %s %d times in a row; not loading it again\n",
                 w->label.c_str(), how, w->deaths.in_a_row);
    show_page_lost(w);
    return;
  }
  std::fprintf(stderr, "the page of window %s %s; loading %s\n", w->label.c_str(), how,
               w->start_url.c_str());
  w->reload_source = g_timeout_add(static_cast<guint>(next.wait / 1000), reload_cb, w);
}

void set_icon(GtkWindow* window, const uint8_t* rgba, int size) {
  if (!rgba || size <= 0) return;
  auto pixbuf = take(gdk_pixbuf_new_from_data(rgba, GDK_COLORSPACE_RGB, TRUE, 8, size, size,
                                              size * 4, nullptr, nullptr));
  gtk_window_set_icon(window, pixbuf.get());
}

}  // namespace

Status create_window(const WindowOptions& o) {
  if (find(o.label)) return error("a window with label `" + o.label + "` already exists");
  auto w = std::make_unique<Window>();
  w->label = o.label;
  w->on_navigate = o.on_navigate;
  w->start_url = o.url;
  w->page_lost_text = o.page_lost_text;
  w->page_lost_retry = o.page_lost_retry;
  w->on_page_lost = o.on_page_lost;

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  if (!window) return error("failed to create window " + o.label);
  gtk_window_set_title(GTK_WINDOW(window), o.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), o.width, o.height);
  if (o.min_size) {
    GdkGeometry geometry{};
    geometry.min_width = o.min_size->first;
    geometry.min_height = o.min_size->second;
    gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &geometry, GDK_HINT_MIN_SIZE);
  }
  if (o.centered) gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  set_icon(GTK_WINDOW(window), o.icon_rgba, o.icon_size);

  auto ucm = take(web_context::new_content_manager());
  GtkWidget* view = GTK_WIDGET(g_object_new(
      WEBKIT_TYPE_WEB_VIEW, "web-context", web_context::context(), "user-content-manager", ucm.get(),
      "is-controlled-by-automation", web_context::automation() ? TRUE : FALSE, nullptr));
  WebKitSettings* settings = webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view));
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  gtk_container_add(GTK_CONTAINER(window), view);
  w->window = window;
  w->view = WEBKIT_WEB_VIEW(view);

  Window* raw = w.get();
  registry()[o.label] = std::move(w);
  g_signal_connect(window, "delete-event", G_CALLBACK(delete_event_cb), raw);
  g_signal_connect(window, "focus-in-event", G_CALLBACK(focus_cb), raw);
  g_signal_connect(window, "focus-out-event", G_CALLBACK(focus_cb), raw);
  g_signal_connect(window, "destroy", G_CALLBACK(destroy_cb), raw);
  g_signal_connect(view, "decide-policy", G_CALLBACK(decide_policy_cb), raw);
  g_signal_connect(view, "create", G_CALLBACK(create_cb), raw);
  g_signal_connect(view, "close", G_CALLBACK(view_close_cb), raw);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(web_process_terminated_cb), raw);

  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), o.url.c_str());
  gtk_widget_show(view);
  if (o.visible) gtk_widget_show(window);
  return Status::success();
}

bool window_exists(const std::string& label) { return find(label) != nullptr; }

Status set_window_event_handler(const std::string& label, WindowEventHandler handler) {
  Window* w = find(label);
  if (!w) return missing(label);
  w->on_event = std::move(handler);
  return Status::success();
}

Status show_window(const std::string& label) {
  Window* w = find(label);
  if (!w) return missing(label);
  gtk_widget_show(w->window);
  return Status::success();
}

Status hide_window(const std::string& label) {
  Window* w = find(label);
  if (!w) return missing(label);
  gtk_widget_hide(w->window);
  return Status::success();
}

Status unminimize_window(const std::string& label) {
  Window* w = find(label);
  if (!w) return missing(label);
  gtk_window_deiconify(GTK_WINDOW(w->window));
  return Status::success();
}

Status focus_window(const std::string& label) {
  Window* w = find(label);
  if (!w) return missing(label);
  // present_with_time takes the focus where a plain grab_focus would only mark the widget.
  gtk_window_present_with_time(GTK_WINDOW(w->window), GDK_CURRENT_TIME);
  gtk_widget_grab_focus(w->lost_box ? w->retry_button : GTK_WIDGET(w->view));
  return Status::success();
}

Status destroy_window(const std::string& label) {
  Window* w = find(label);
  if (!w) return missing(label);
  gtk_widget_destroy(w->window);
  return Status::success();
}

Result<bool> window_is_focused(const std::string& label) {
  Window* w = find(label);
  if (!w) return Error{"window not found: " + label};
  return static_cast<bool>(gtk_window_is_active(GTK_WINDOW(w->window)) &&
                           gtk_widget_get_visible(w->window));
}

Status request_window_attention(const std::string& label) {
  Window* w = find(label);
  if (!w) return missing(label);
  gtk_window_set_urgency_hint(GTK_WINDOW(w->window), TRUE);
  return Status::success();
}

std::string label_of_view(WebKitWebView* view) {
  for (const auto& [label, w] : registry()) {
    if (w->view == view) return label;
  }
  return {};
}

WebKitWebView* view_of_window(const std::string& label) {
  Window* w = find(label);
  return w ? w->view : nullptr;
}

void set_view_close_handler(std::function<void(const std::string& label)> handler) {
  view_close_handler() = std::move(handler);
}

}  // namespace platform
