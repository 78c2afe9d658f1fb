// vostrel-desktop-files ICON.png ENTRY.desktop: writes what is installed for
// the desktop from the compiled-in settings and icon: the window icon as a
// PNG file, and the desktop entry, whose name, comment and icon name are the
// application's product name, description and identifier.

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdio>
#include <fstream>

#include "app/icon.hpp"
#include "app/settings.hpp"

namespace {

bool write_icon(const char* path) {
  using vostrel::app::kIconSize;
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(vostrel::app::kIconRgba, GDK_COLORSPACE_RGB, TRUE, 8, kIconSize,
                                               kIconSize, kIconSize * 4, nullptr, nullptr);
  GError* err = nullptr;
  const bool saved = pixbuf && gdk_pixbuf_save(pixbuf, path, "png", &err, nullptr);
  if (!saved) std::fprintf(stderr, "vostrel-desktop-files: %s\n", err ? err->message : "cannot build the icon");
  g_clear_error(&err);
  if (pixbuf) g_object_unref(pixbuf);
  return saved;
}

bool write_entry(const char* path) {
  const vostrel::shell::Settings s = vostrel::app::context().settings;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << "[Desktop Entry]\n"
         "Type=Application\n"
         "Version=1.5\n"
      << "Name=" << s.product_name << "\n"
      << "GenericName=Git history viewer\n"
      << "Comment=" << s.description << "\n"
      << "Exec=vostrel\n"
      << "Icon=" << s.identifier << "\n"
      << "Terminal=false\n"
         "Categories=Development;RevisionControl;\n"
         "StartupWMClass=vostrel\n";
  out.close();
  if (!out) std::fprintf(stderr, "vostrel-desktop-files: cannot write %s\n", path);
  return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fputs("usage: vostrel-desktop-files ICON.png ENTRY.desktop\n", stderr);
    return 2;
  }
  return write_icon(argv[1]) && write_entry(argv[2]) ? 0 : 1;
}
