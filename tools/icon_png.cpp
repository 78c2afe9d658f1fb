// vostrel-icon-png OUT.png: writes the compiled-in window icon as a PNG file,
// the icon installed for the desktop entry.

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdio>

#include "app/icon.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: vostrel-icon-png OUT.png\n", stderr);
    return 2;
  }
  using vostrel::app::kIconSize;
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(vostrel::app::kIconRgba, GDK_COLORSPACE_RGB, TRUE, 8, kIconSize,
                                               kIconSize, kIconSize * 4, nullptr, nullptr);
  GError* err = nullptr;
  const bool saved = pixbuf && gdk_pixbuf_save(pixbuf, argv[1], "png", &err, nullptr);
  if (!saved) std::fprintf(stderr, "vostrel-icon-png: %s\n", err ? err->message : "cannot build the icon");
  g_clear_error(&err);
  if (pixbuf) g_object_unref(pixbuf);
  return saved ? 0 : 1;
}
