#pragma once

#include <glib-object.h>
#include <glib.h>

#include <utility>

namespace platform {

// The one place where data handed to a C callback is allocated and freed: `hand_off` moves a
// value to the heap, and the matching notify below frees it when GLib is done with it.
template <class T>
gpointer hand_off(T value) {
  return new T(std::move(value));
}

// The value behind a handed-off pointer, for the callback itself.
template <class T>
T& handed(gpointer data) {
  return *static_cast<T*>(data);
}

// A GDestroyNotify for sources, idle callbacks and bus registrations.
template <class T>
void free_handed_cb(gpointer data) {
  delete static_cast<T*>(data);
}

// A GClosureNotify for g_signal_connect_data.
template <class T>
void free_handed_closure_cb(gpointer data, GClosure*) {
  delete static_cast<T*>(data);
}

}  // namespace platform
