/*
 * Grabs global key combinations on X11 through a libX11 opened with dlopen. register_shortcut
 * starts a Listener if none is running, with its own display connection and a detached thread. It
 * then queues a Request, wakes the thread through a pipe and blocks until the grab's Status comes
 * back. The listener thread makes the grabs and turns matching KeyPress and KeyRelease events into
 * Pressed and Released calls of the installed handler. When the server goes away it retires the
 * listener, so the next registration opens a new one.
 */
#include "shortcut.h"

// Declarations and constants only: every Xlib function is looked up with dlsym.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#undef Status  // Xlib's macro would hide ours
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tasks.h"

namespace platform::shortcut {
namespace {

// One row of kKeys: the code name key_number matches, and the keysym grab turns into a keycode
// through the current mapping.
struct Key {
  std::string_view code;
  KeySym sym;  // NoSymbol: no US-layout character to find the key by
};

// In the order of the UI Events code values; a key's number is its index.
constexpr Key kKeys[] = {
    {"Backquote", XK_grave},
    {"Backslash", XK_backslash},
    {"BracketLeft", XK_bracketleft},
    {"BracketRight", XK_bracketright},
    {"Comma", XK_comma},
    {"Digit0", XK_0},
    {"Digit1", XK_1},
    {"Digit2", XK_2},
    {"Digit3", XK_3},
    {"Digit4", XK_4},
    {"Digit5", XK_5},
    {"Digit6", XK_6},
    {"Digit7", XK_7},
    {"Digit8", XK_8},
    {"Digit9", XK_9},
    {"Equal", XK_equal},
    {"IntlBackslash", XK_less},
    {"IntlRo", NoSymbol},
    {"IntlYen", XK_yen},
    {"KeyA", XK_a},
    {"KeyB", XK_b},
    {"KeyC", XK_c},
    {"KeyD", XK_d},
    {"KeyE", XK_e},
    {"KeyF", XK_f},
    {"KeyG", XK_g},
    {"KeyH", XK_h},
    {"KeyI", XK_i},
    {"KeyJ", XK_j},
    {"KeyK", XK_k},
    {"KeyL", XK_l},
    {"KeyM", XK_m},
    {"KeyN", XK_n},
    {"KeyO", XK_o},
    {"KeyP", XK_p},
    {"KeyQ", XK_q},
    {"KeyR", XK_r},
    {"KeyS", XK_s},
    {"KeyT", XK_t},
    {"KeyU", XK_u},
    {"KeyV", XK_v},
    {"KeyW", XK_w},
    {"KeyX", XK_x},
    {"KeyY", XK_y},
    {"KeyZ", XK_z},
    {"Minus", XK_minus},
    {"Period", XK_period},
    {"Quote", XK_apostrophe},
    {"Semicolon", XK_semicolon},
    {"Slash", XK_slash},
    {"AltLeft", XK_Alt_L},
    {"AltRight", XK_Alt_R},
    {"Backspace", XK_BackSpace},
    {"CapsLock", XK_Caps_Lock},
    {"ContextMenu", XK_Menu},
    {"ControlLeft", XK_Control_L},
    {"ControlRight", XK_Control_R},
    {"Enter", XK_Return},
    {"MetaLeft", XK_Super_L},
    {"MetaRight", XK_Super_R},
    {"ShiftLeft", XK_Shift_L},
    {"ShiftRight", XK_Shift_R},
    {"Space", XK_space},
    {"Tab", XK_Tab},
    {"Convert", XK_Henkan},
    {"KanaMode", XK_Hiragana_Katakana},
    {"Lang1", XK_Hangul},
    {"Lang2", XK_Hangul_Hanja},
    {"Lang3", XK_Katakana},
    {"Lang4", XK_Hiragana},
    {"Lang5", XK_Zenkaku_Hankaku},
    {"NonConvert", XK_Muhenkan},
    {"Delete", XK_Delete},
    {"End", XK_End},
    {"Help", XK_Help},
    {"Home", XK_Home},
    {"Insert", XK_Insert},
    {"PageDown", XK_Next},
    {"PageUp", XK_Prior},
    {"ArrowDown", XK_Down},
    {"ArrowLeft", XK_Left},
    {"ArrowRight", XK_Right},
    {"ArrowUp", XK_Up},
    {"NumLock", XK_Num_Lock},
    {"Numpad0", XK_KP_0},
    {"Numpad1", XK_KP_1},
    {"Numpad2", XK_KP_2},
    {"Numpad3", XK_KP_3},
    {"Numpad4", XK_KP_4},
    {"Numpad5", XK_KP_5},
    {"Numpad6", XK_KP_6},
    {"Numpad7", XK_KP_7},
    {"Numpad8", XK_KP_8},
    {"Numpad9", XK_KP_9},
    {"NumpadAdd", XK_KP_Add},
    {"NumpadBackspace", NoSymbol},
    {"NumpadClear", NoSymbol},
    {"NumpadClearEntry", NoSymbol},
    {"NumpadComma", XK_KP_Separator},
    {"NumpadDecimal", XK_KP_Decimal},
    {"NumpadDivide", XK_KP_Divide},
    {"NumpadEnter", XK_KP_Enter},
    {"NumpadEqual", XK_KP_Equal},
    {"NumpadHash", NoSymbol},
    {"NumpadMemoryAdd", NoSymbol},
    {"NumpadMemoryClear", NoSymbol},
    {"NumpadMemoryRecall", NoSymbol},
    {"NumpadMemoryStore", NoSymbol},
    {"NumpadMemorySubtract", NoSymbol},
    {"NumpadMultiply", XK_KP_Multiply},
    {"NumpadParenLeft", NoSymbol},
    {"NumpadParenRight", NoSymbol},
    {"NumpadStar", NoSymbol},
    {"NumpadSubtract", XK_KP_Subtract},
    {"Escape", XK_Escape},
    {"F1", XK_F1},
    {"F2", XK_F2},
    {"F3", XK_F3},
    {"F4", XK_F4},
    {"F5", XK_F5},
    {"F6", XK_F6},
    {"F7", XK_F7},
    {"F8", XK_F8},
    {"F9", XK_F9},
    {"F10", XK_F10},
    {"F11", XK_F11},
    {"F12", XK_F12},
};
// Shortcut::key and key_number's result are uint8_t, so only indexes 0 to 255 can be named.
static_assert(std::size(kKeys) <= 256, "key numbers are 8 bits");

// Only these bits of an event's state are compared with a grab's mask, so LockMask and a NumLock
// on Mod2 or Mod3 or Mod5 never stop a match.
constexpr unsigned kModifierMask = ShiftMask | ControlMask | Mod1Mask | Mod4Mask;

// Bits outside the four named ones are dropped; kAlt | kControl (9), for example, gives Mod1Mask |
// ControlMask.
unsigned x_modifiers(uint32_t modifiers) {
  unsigned mask = 0;
  if (modifiers & kAlt) mask |= Mod1Mask;
  if (modifiers & kShift) mask |= ShiftMask;
  if (modifiers & kSuper) mask |= Mod4Mask;
  if (modifiers & kControl) mask |= ControlMask;
  return mask;
}

// The Xlib calls we use, looked up once. The library handle is kept until exit.
struct Xlib {
  decltype(&XOpenDisplay) open_display;
  decltype(&XCloseDisplay) close_display;
  decltype(&XDefaultRootWindow) default_root_window;
  decltype(&XKeysymToKeycode) keysym_to_keycode;
  decltype(&XGrabKey) grab_key;
  decltype(&XUngrabKey) ungrab_key;
  decltype(&XSync) sync;
  decltype(&XPending) pending;
  decltype(&XNextEvent) next_event;
  decltype(&XConnectionNumber) connection_number;
  decltype(&XSetErrorHandler) set_error_handler;
  decltype(&XGetModifierMapping) get_modifier_mapping;
  decltype(&XFreeModifiermap) free_modifiermap;
  decltype(&XkbSetDetectableAutoRepeat) set_detectable_auto_repeat;
  // Newer libX11 only: lets a lost connection end the listener instead of the process.
  void (*set_io_error_exit_handler)(Display*, void (*)(Display*, void*), void*);
};

const Xlib* load_xlib() {
  // The lambda runs on the first call only, and its result is kept, so a failed load is never
  // retried. A missing required symbol makes the whole result null. XSetIOErrorExitHandler alone
  // may be absent.
  static const Xlib* lib = []() -> const Xlib* {
    void* handle = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
    if (!handle) return nullptr;
    static Xlib x;
    bool ok = true;
    auto sym = [&](auto& fn, const char* name) {
      fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(dlsym(handle, name));
      ok = ok && fn != nullptr;
    };
    sym(x.open_display, "XOpenDisplay");
    sym(x.close_display, "XCloseDisplay");
    sym(x.default_root_window, "XDefaultRootWindow");
    sym(x.keysym_to_keycode, "XKeysymToKeycode");
    sym(x.grab_key, "XGrabKey");
    sym(x.ungrab_key, "XUngrabKey");
    sym(x.sync, "XSync");
    sym(x.pending, "XPending");
    sym(x.next_event, "XNextEvent");
    sym(x.connection_number, "XConnectionNumber");
    sym(x.set_error_handler, "XSetErrorHandler");
    sym(x.get_modifier_mapping, "XGetModifierMapping");
    sym(x.free_modifiermap, "XFreeModifiermap");
    sym(x.set_detectable_auto_repeat, "XkbSetDetectableAutoRepeat");
    x.set_io_error_exit_handler = reinterpret_cast<decltype(x.set_io_error_exit_handler)>(
        dlsym(handle, "XSetIOErrorExitHandler"));
    return ok ? &x : nullptr;
  }();
  return lib;
}

// Xlib reports request errors through one process-wide handler. Ours records the errors of
// our own connection and hands every other one to the handler it replaced (GDK's, usually).
std::atomic<Display*> own_display{nullptr};
// The error code of the latest failed request on own_display; grab clears it before a batch and
// reads it after XSync.
std::atomic<int> last_error{Success};
std::atomic<XErrorHandler> previous_handler{nullptr};

int on_x_error_cb(Display* display, XErrorEvent* event) {
  // The comparison with own_display keeps errors of other connections going to the handler that
  // was replaced.
  if (display == own_display.load()) {
    last_error = event->error_code;
    return 0;
  }
  XErrorHandler previous = previous_handler.load();
  return previous ? previous(display, event) : 0;
}

// A grab the server accepted: the keycode and X mask that events are matched against, and the
// shortcut to report.
struct Grab {
  Shortcut shortcut;
  KeyCode keycode;
  unsigned mask;
};

// A registration waiting for the listener thread; reply carries grab's Status back to the blocked
// register_shortcut.
struct Request {
  Shortcut shortcut;
  Channel<Status>::Sender reply;
};

// The listener owns its connection; only its thread makes calls on it once it runs.
struct Listener {
  const Xlib* x = nullptr;
  Display* display = nullptr;
  // register_shortcut writes a byte to wake[1] so that the thread's poll returns and takes the
  // queued request.
  std::array<int, 2> wake{-1, -1};
  std::mutex lock;
  std::deque<Request> requests;   // guarded by lock
  bool dead = false;              // guarded by lock: the connection is gone
  std::atomic<bool> lost{false};  // set by Xlib when the connection breaks
  // Read and written only by the listener thread, hence no lock.
  std::vector<Grab> grabs;
  std::optional<Grab> held;  // the shortcut whose keys are down, so repeats fire nothing
};

std::mutex handler_lock;
Handler& handler() {
  static Handler h;
  return h;
}

// The handler is copied under the lock and called outside it, so install can replace it meanwhile
// without waiting on a running handler.
void fire(const Shortcut& shortcut, KeyState state) {
  Handler h;
  {
    std::lock_guard<std::mutex> g(handler_lock);
    h = handler();
  }
  if (h) h(shortcut, state);
}

// Finds which of the eight modifier rows lists the Num_Lock keycode. For a keymap that puts
// Num_Lock in row 4 the result is 1 << 4, which is Mod2Mask. Without a map or a Num_Lock key it
// falls back to Mod2Mask.
unsigned num_lock_mask(Listener& l) {
  KeyCode num_lock = l.x->keysym_to_keycode(l.display, XK_Num_Lock);
  XModifierKeymap* map = l.x->get_modifier_mapping(l.display);
  unsigned mask = Mod2Mask;  // where every common keymap puts it
  if (map && num_lock != 0) {
    for (int mod = 0; mod < 8; ++mod)
      for (int i = 0; i < map->max_keypermod; ++i)
        if (map->modifiermap[mod * map->max_keypermod + i] == num_lock) mask = 1u << mod;
  }
  if (map) l.x->free_modifiermap(map);
  return mask;
}

// Refuses a key number outside kKeys, a key with no keysym, and a keysym the keyboard lacks. The
// same keycode and mask registered again succeed without a new Grab, so events keep reporting the
// shortcut stored first.
Status grab(Listener& l, const Shortcut& shortcut) {
  if (shortcut.key >= std::size(kKeys) || kKeys[shortcut.key].sym == NoSymbol)
    return error("Failed to register shortcut: unknown key number " + std::to_string(shortcut.key));
  KeyCode keycode = l.x->keysym_to_keycode(l.display, kKeys[shortcut.key].sym);
  if (keycode == 0)
    return error("Failed to register shortcut: the keyboard has no key " +
                 std::string(kKeys[shortcut.key].code));
  unsigned mask = x_modifiers(shortcut.modifiers);
  for (const auto& g : l.grabs)
    if (g.keycode == keycode && g.mask == mask) return Status::success();
  unsigned num = num_lock_mask(l);
  // Four grabs per combination. Ctrl+A with NumLock on Mod2, for example, grabs ControlMask alone,
  // then with LockMask, with Mod2Mask and with both.
  const unsigned locks[] = {0, LockMask, num, LockMask | num};
  Window root = l.x->default_root_window(l.display);
  // Errors reach on_x_error_cb only once the server has answered; XSync below waits for all four
  // grabs, so last_error is complete when it is read.
  last_error = Success;
  for (unsigned lock : locks)
    l.x->grab_key(l.display, keycode, mask | lock, root, False, GrabModeAsync, GrabModeAsync);
  l.x->sync(l.display, False);
  // Set by on_connection_lost_cb if the connection broke during XSync.
  if (l.lost) return error("Failed to register shortcut: the X11 connection was lost");
  int code = last_error.exchange(Success);
  if (code != Success) {
    // Drop the variants we did get, so that no half-grabbed combination stays behind.
    for (unsigned lock : locks) l.x->ungrab_key(l.display, keycode, mask | lock, root);
    l.x->sync(l.display, False);
    // Ungrabbing the variants that failed can raise errors of its own; they arrive in the XSync
    // above and are cleared here so that the next grab does not see them.
    last_error = Success;
    // The server answers BadAccess when another client already holds that key and mask.
    if (code == BadAccess)
      return error("Failed to register shortcut: another program holds the key combination");
    return error("Failed to register shortcut: X error " + std::to_string(code));
  }
  l.grabs.push_back(Grab{shortcut, keycode, mask});
  return Status::success();
}

void handle_event(Listener& l, const XEvent& event) {
  if (event.type == KeyPress) {
    // Masking drops the lock bits, so CapsLock or NumLock being on still matches the grab without
    // them.
    unsigned mods = event.xkey.state & kModifierMask;
    for (const auto& g : l.grabs) {
      if (g.keycode != event.xkey.keycode || g.mask != mods) continue;
      if (l.held && l.held->keycode == g.keycode) return;  // auto-repeat
      l.held = g;
      fire(g.shortcut, KeyState::Pressed);
      return;
    }
  } else if (event.type == KeyRelease) {
    // Matched by key alone: the modifiers may already be up when the key comes up.
    if (l.held && l.held->keycode == event.xkey.keycode) {
      // Copied before reset, which destroys held and the shortcut it holds.
      Shortcut s = l.held->shortcut;
      l.held.reset();
      fire(s, KeyState::Released);
    }
  }
}

// Installed only when libX11 offers XSetIOErrorExitHandler; it just raises the flag that listen
// and grab check.
void on_connection_lost_cb(Display*, void* data) { static_cast<Listener*>(data)->lost = true; }

void forget_listener(Listener* l);

// Each turn runs the queued grabs first, then handles every event Xlib has ready, and only then
// sleeps. Events Xlib has already read off the socket would never wake poll, so the order matters.
void listen(Listener* l) {
  int fd = l->x->connection_number(l->display);
  for (;;) {
    std::deque<Request> todo;
    {
      std::lock_guard<std::mutex> g(l->lock);
      todo.swap(l->requests);
    }
    for (auto& r : todo) r.reply.send(grab(*l, r.shortcut));
    while (!l->lost && l->x->pending(l->display) > 0) {
      XEvent event;
      l->x->next_event(l->display, &event);
      handle_event(*l, event);
    }
    pollfd fds[] = {{fd, POLLIN, 0}, {l->wake[0], POLLIN, 0}};
    // A failed poll, such as one interrupted by a signal, only starts the loop again.
    if (!l->lost && poll(fds, 2, -1) < 0) continue;
    if (l->lost || (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL))) {
      // The server went away. Waiting requests are told so by their dropped replies; the
      // next registration opens a new connection. The old one is left as Xlib left it.
      forget_listener(l);
      std::lock_guard<std::mutex> g(l->lock);
      l->dead = true;
      l->requests.clear();
      return;
    }
    // The pipe is non-blocking, so the loop stops once it is empty; its bytes only serve to end
    // the poll.
    if (fds[1].revents & POLLIN) {
      char buf[64];
      while (read(l->wake[0], buf, sizeof buf) > 0) {
      }
    }
  }
}

std::mutex start_lock;
Listener* running = nullptr;  // guarded by start_lock; set once, lives until exit

// Clears each pointer only while it still names this listener, so a newer listener is left alone.
void forget_listener(Listener* l) {
  std::lock_guard<std::mutex> g(start_lock);
  if (running == l) running = nullptr;
  if (own_display == l->display) own_display = nullptr;
}

// Runs under start_lock, so concurrent first registrations share one listener. Any failure leaves
// running null, so a later call tries again.
Result<Listener*> start_listener() {
  std::lock_guard<std::mutex> g(start_lock);
  if (running) return running;
  const Xlib* x = load_xlib();
  if (!x) return error("Failed to register shortcut: libX11 is not available");
  Display* display = x->open_display(nullptr);
  if (!display) return error("Failed to register shortcut: no X11 display");
  auto l = std::make_unique<Listener>();
  l->x = x;
  l->display = display;
  // O_NONBLOCK lets listen drain the pipe without blocking and lets the write in register_shortcut
  // fail rather than wait. O_CLOEXEC keeps the pipe out of spawned programs.
  if (pipe2(l->wake.data(), O_CLOEXEC | O_NONBLOCK) != 0) {
    x->close_display(display);
    return error("Failed to register shortcut: no wake-up pipe");
  }
  if (x->set_io_error_exit_handler)
    x->set_io_error_exit_handler(display, on_connection_lost_cb, l.get());
  // Set before any grab, so on_x_error_cb already claims this connection's errors.
  own_display = display;
  Bool supported = False;
  x->set_detectable_auto_repeat(display, True, &supported);  // else repeats come as pairs
  // Never destroyed: the detached listener thread uses it until the process exits.
  running = l.release();
  std::thread(listen, running).detach();
  return running;
}

}  // namespace

// The id packs the modifiers above the 16 bits of the key. Control | Shift (10) with key 32
// ("KeyN"), for example, gives 10 * 65536 + 32 = 655392.
Shortcut make(uint32_t modifiers, uint8_t key) {
  return Shortcut{modifiers, modifiers * 65536u + key, key};
}

// A linear, case-sensitive search; a row's index is its key number.
std::optional<uint8_t> key_number(std::string_view code) {
  for (size_t i = 0; i < std::size(kKeys); ++i)
    if (kKeys[i].code == code) return static_cast<uint8_t>(i);
  return std::nullopt;
}

void install(Handler h) {
  std::lock_guard<std::mutex> g(handler_lock);
  handler() = std::move(h);
}

// Blocks the caller until the listener thread has tried the grab.
Status register_shortcut(const Shortcut& shortcut) {
  auto listener = start_listener();
  if (!listener) return error(listener.error());
  Listener* l = *listener;
  // Swapped in on every call. The handler it replaces is kept only when it is not ours, so
  // repeated calls never make on_x_error_cb forward to itself.
  XErrorHandler previous = l->x->set_error_handler(on_x_error_cb);
  if (previous != on_x_error_cb) previous_handler = previous;
  auto [tx, rx] = Channel<Status>::make();
  {
    std::lock_guard<std::mutex> g(l->lock);
    // The thread has already cleared running, so the next call starts a new listener.
    if (l->dead) return error("Failed to register shortcut: the X11 connection was lost");
    l->requests.push_back(Request{shortcut, std::move(tx)});
  }
  char one = 1;
  // A failed write is ignored: a full pipe already holds bytes that will wake the poll.
  ignore(write(l->wake[1], &one, 1));
  auto result = rx.recv();
  // An empty result means the request was dropped without an answer.
  if (!result) return error("Failed to register shortcut: the listener stopped");
  return *result;
}

}  // namespace platform::shortcut
