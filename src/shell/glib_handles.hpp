#pragma once
// Owners of GLib's reference-counted and allocated objects, as the core owns
// libgit2's: one owner per reference, released on every way out.

#include <gio/gio.h>
#include <glib-object.h>

#include <memory>

namespace vostrel::shell {

struct GObjectUnref {
  void operator()(gpointer p) const { g_object_unref(p); }
};
// Any GObject: takes over one reference.
template <class T>
using GPtr = std::unique_ptr<T, GObjectUnref>;

struct GVariantUnref {
  void operator()(GVariant* v) const { g_variant_unref(v); }
};
using GVariantPtr = std::unique_ptr<GVariant, GVariantUnref>;

struct GErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
using GErrorPtr = std::unique_ptr<GError, GErrorFree>;

struct GFree {
  void operator()(gpointer p) const { g_free(p); }
};
using GCharPtr = std::unique_ptr<char, GFree>;

}  // namespace vostrel::shell
