#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "result.h"

// A global keyboard shortcut on X11. libX11 is loaded at run time, so the program starts on a
// desktop without it; there the shortcut is simply unavailable.
namespace platform::shortcut {

// Modifier bits of Shortcut::modifiers.
constexpr uint32_t kAlt = 1;
constexpr uint32_t kShift = 2;
constexpr uint32_t kSuper = 4;
constexpr uint32_t kControl = 8;

struct Shortcut {
  uint32_t modifiers;  // kAlt | kControl | ...
  uint32_t id;         // modifiers * 65536 + key: what tells two shortcuts apart
  uint8_t key;         // a key number of key_number()

  bool operator==(const Shortcut& o) const {
    return modifiers == o.modifiers && id == o.id && key == o.key;
  }
  bool operator!=(const Shortcut& o) const { return !(*this == o); }
};

enum class KeyState { Pressed, Released };

// Called on the listener thread, never on the GUI thread: a handler only computes and posts.
using Handler = std::function<void(const Shortcut&, KeyState)>;

// A shortcut with its id. Pure.
Shortcut make(uint32_t modifiers, uint8_t key);

// The number of a physical key named by its UI Events `code` value, counted in the order of
// those values from "Backquote" = 0 ("KeyN" is 32). Covers the writing-system, functional,
// control-pad, arrow and numpad keys, Escape and F1 to F12; other names give nothing. Pure.
std::optional<uint8_t> key_number(std::string_view code);

// Sets the handler for every shortcut registered later. Call once, at start, before any
// register_shortcut; nothing is grabbed yet. Any thread.
void install(Handler handler);

// Grabs the combination on the root window of $DISPLAY, on a connection and a listener thread
// of the service's own; the grab also holds with CapsLock or NumLock on. Holding the keys gives
// one Pressed, letting go one Released. Fails without libX11 or an X11 display, for a key the
// keyboard lacks, and when another program holds the combination. The key is found by the
// character it carries on a US layout, resolved through the keyboard's current mapping.
// GUI thread: Xlib's error handler is process-wide and is swapped in here, where no GDK error
// trap can be open.
Status register_shortcut(const Shortcut& shortcut);

}  // namespace platform::shortcut
