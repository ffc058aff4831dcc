#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <optional>
#include <string>

#include "result.h"

namespace platform {

// Windows by label, each a GtkWindow holding one WebKitWebView. Main thread only: other threads
// post to it (post_to_main), and every entry point checks that it is on the main thread.

enum class WindowEvent { CloseRequested, Destroyed, FocusChanged, Other };

// One navigation the window's view is about to make.
struct Navigation {
  std::string address;        // as the web view has it
  bool user_gesture = false;  // the user clicked or typed for it; a script alone did not
};

// Returns true to allow the navigation. Called on the main thread before each navigation in the
// window's view, of any frame: WebKitGTK's policy decision does not say which frame it is for.
using NavigationHandler = std::function<bool(const Navigation& navigation)>;
// For CloseRequested, set `prevent` to keep the window.
using WindowEventHandler = std::function<void(WindowEvent event, bool& prevent)>;

struct WindowOptions {
  std::string label;
  std::string url;
  std::string title;
  int width = 800;
  int height = 600;
  std::optional<std::pair<int, int>> min_size;
  bool visible = true;
  bool centered = false;
  const uint8_t* icon_rgba = nullptr;  // 32 x 32 straight RGBA, optional
  int icon_size = 0;
  NavigationHandler on_navigate;
  // A page whose web process dies is loaded again at `url`; after three deaths in a row the
  // window shows this text and a button that loads it again, and `on_page_lost` is called.
  std::string page_lost_text = "This page stopped three times in a row, so it wasn't loaded again.";
  std::string page_lost_retry = "Try again";
  std::function<void()> on_page_lost;
};

Status create_window(const WindowOptions& options);
bool window_exists(const std::string& label);
Status set_window_event_handler(const std::string& label, WindowEventHandler handler);

Status show_window(const std::string& label);
Status hide_window(const std::string& label);
Status unminimize_window(const std::string& label);
Status focus_window(const std::string& label);
// Destroys the window at once: its Destroyed event has run when this returns.
Status destroy_window(const std::string& label);
Result<bool> window_is_focused(const std::string& label);
Status request_window_attention(const std::string& label);  // informational kind

// The label of the window holding `view`, or empty.
std::string label_of_view(WebKitWebView* view);
WebKitWebView* view_of_window(const std::string& label);

// Called for a view's "close" signal (window.close(), or the end of an automation session).
void set_view_close_handler(std::function<void(const std::string& label)> handler);

}  // namespace platform
