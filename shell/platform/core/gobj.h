#pragma once

#include <glib-object.h>
#include <glib.h>

#include <memory>
#include <utility>

#include "tasks.h"

namespace platform {

// Move-only owner of one GObject reference. Make one with take() (adopt a reference we were
// given, sinking a floating one) or wrap() (add a reference to a borrowed pointer).
template <class T>
class GObj {
 public:
  GObj() = default;
  GObj(const GObj&) = delete;
  GObj& operator=(const GObj&) = delete;
  GObj(GObj&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
  GObj& operator=(GObj&& other) noexcept {
    if (this != &other) {
      reset();
      p_ = std::exchange(other.p_, nullptr);
    }
    return *this;
  }
  ~GObj() { reset(); }

  T* get() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  // Hands the reference on to the caller.
  T* release() { return std::exchange(p_, nullptr); }
  void reset() {
    if (p_) g_object_unref(std::exchange(p_, nullptr));
  }

  template <class U>
  friend GObj<U> take(U* p);
  template <class U>
  friend GObj<U> wrap(U* p);

 private:
  explicit GObj(T* p) : p_(p) {}
  T* p_ = nullptr;
};

template <class T>
GObj<T> take(T* p) {
  if (p && g_object_is_floating(p)) g_object_ref_sink(p);
  return GObj<T>(p);
}

template <class T>
GObj<T> wrap(T* p) {
  if (p) g_object_ref(p);
  return GObj<T>(p);
}

// A GObj for objects only the GUI thread may release (WebKit's are not thread-safe, and the
// last release finalises). Dropping a held reference on any other thread aborts, so such a
// fault shows at once instead of as a rare crash inside the engine.
template <class T>
class MainThreadObj {
 public:
  MainThreadObj() = default;
  explicit MainThreadObj(GObj<T> obj) : obj_(std::move(obj)) {}
  MainThreadObj(MainThreadObj&& other) noexcept = default;
  MainThreadObj& operator=(MainThreadObj&& other) noexcept {
    if (this != &other) {
      reset();
      obj_ = std::move(other.obj_);
    }
    return *this;
  }
  ~MainThreadObj() { reset(); }

  T* get() const { return obj_.get(); }
  explicit operator bool() const { return static_cast<bool>(obj_); }
  void reset() {
    if (!obj_) return;
    assert_main_thread("releasing a main-thread object");
    obj_.reset();
  }

 private:
  GObj<T> obj_;
};

// unique_ptr deleters for the other GLib types: GStr, GErr, and so on.
template <auto fn>
struct Free {
  template <class T>
  void operator()(T* p) const {
    if (p) fn(p);
  }
};

using GStr = std::unique_ptr<char, Free<g_free>>;
using GErr = std::unique_ptr<GError, Free<g_error_free>>;
using GVar = std::unique_ptr<GVariant, Free<g_variant_unref>>;
using GByt = std::unique_ptr<GBytes, Free<g_bytes_unref>>;
using GStrv = std::unique_ptr<char*, Free<g_strfreev>>;

}  // namespace platform
