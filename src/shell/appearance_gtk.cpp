// Reads org.freedesktop.appearance color-scheme from the settings portal and
// follows its changes; see appearance_gtk.hpp for why.

#include "shell/appearance_gtk.hpp"

#include <gio/gio.h>
#include <gtk/gtk.h>

#include <string_view>

#include "shell/glib_handles.hpp"

namespace vostrel::shell {
namespace {

constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kSettingsInterface = "org.freedesktop.portal.Settings";
constexpr const char* kAppearanceNamespace = "org.freedesktop.appearance";
constexpr const char* kColorSchemeKey = "color-scheme";
constexpr const char* kGtkPreferDark = "gtk-application-prefer-dark-theme";
constexpr int kCallTimeoutMs = 5000;

// ReadOne answers the value in one variant; the older Read wraps it in two.
std::optional<std::uint32_t> color_scheme_of(GVariant* value) {
  // A reference of its own lets the loop replace v without touching the caller's value. The loop
  // unwraps any depth, so both ReadOne's single variant and Read's double one reach the uint32.
  GVariantPtr v(g_variant_ref(value));
  while (g_variant_is_of_type(v.get(), G_VARIANT_TYPE_VARIANT)) v.reset(g_variant_get_variant(v.get()));
  // A setting of any other type gives nothing, and prefers_dark then falls back to GTK's
  // preference.
  if (!g_variant_is_of_type(v.get(), G_VARIANT_TYPE_UINT32)) return std::nullopt;
  return g_variant_get_uint32(v.get());
}

// After cancellation the owner may be gone: a cancelled answer touches nothing.
bool cancelled(const GError* error) { return g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED); }

}  // namespace

struct DesktopAppearance::Impl {
  GtkSettings* settings = nullptr;  // owned by GTK
  bool gtk_prefers_dark = false;    // GTK's own preference, before any portal answer
  bool changed_seen = false;        // a change signal beats a slower first read
  // The destructor cancels this, so every pending bus lookup or call finishes with an error that
  // its callback returns on.
  GPtr<GCancellable> cancellable{g_cancellable_new()};
  GPtr<GDBusConnection> bus;
  // Zero until on_bus subscribes; the destructor unsubscribes only when it is non-zero.
  guint subscription = 0;

  ~Impl() {
    g_cancellable_cancel(cancellable.get());
    if (subscription != 0) g_dbus_connection_signal_unsubscribe(bus.get(), subscription);
  }

  void apply(std::optional<std::uint32_t> scheme) {
    // Scheme 1 gives dark and 2 gives light. Scheme 0, any other value, or no answer falls back to
    // the preference GTK had at start-up.
    const gboolean dark = prefers_dark(scheme, gtk_prefers_dark) ? TRUE : FALSE;
    gboolean current = FALSE;
    g_object_get(settings, kGtkPreferDark, &current, nullptr);
    // The property is written only when it would change.
    if (current != dark) g_object_set(settings, kGtkPreferDark, dark, nullptr);
  }

  void read(const char* method) {
    g_dbus_connection_call(bus.get(), kPortalName, kPortalPath, kSettingsInterface, method,
                           g_variant_new("(ss)", kAppearanceNamespace, kColorSchemeKey), G_VARIANT_TYPE("(v)"),
                           G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, cancellable.get(),
                           std::string_view(method) == "ReadOne" ? on_read_one : on_read, this);
  }

  static void on_bus(GObject*, GAsyncResult* result, gpointer data) {
    GError* raw = nullptr;
    GPtr<GDBusConnection> bus(g_bus_get_finish(result, &raw));
    GErrorPtr error(raw);
    if (!bus) return;  // no session bus: GTK's preference stands
    auto* self = static_cast<Impl*>(data);
    self->bus = std::move(bus);
    // Subscribing before the first read means a change arriving while that read is in flight is
    // not lost; changed_seen then stops the slower read from overriding it.
    self->subscription = g_dbus_connection_signal_subscribe(
        self->bus.get(), kPortalName, kSettingsInterface, "SettingChanged", kPortalPath, kAppearanceNamespace,
        G_DBUS_SIGNAL_FLAGS_NONE, on_setting_changed, self, nullptr);
    self->read("ReadOne");
  }

  static void on_read_one(GObject* source, GAsyncResult* result, gpointer data) {
    GError* raw = nullptr;
    GVariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &raw));
    GErrorPtr error(raw);
    if (!reply) {
      // Portals before version 2 have only Read.
      const bool retry = g_error_matches(error.get(), G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD);
      // Only an unknown-method error retries with Read. Any other failure, cancellation included,
      // leaves GTK's preference as it is.
      if (retry && !cancelled(error.get())) static_cast<Impl*>(data)->read("Read");
      return;
    }
    static_cast<Impl*>(data)->first_answer(reply.get());
  }

  static void on_read(GObject* source, GAsyncResult* result, gpointer data) {
    GError* raw = nullptr;
    GVariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &raw));
    GErrorPtr error(raw);
    if (!reply) return;  // no portal, or no such setting: GTK's preference stands
    static_cast<Impl*>(data)->first_answer(reply.get());
  }

  void first_answer(GVariant* reply) {
    GVariant* raw = nullptr;
    g_variant_get(reply, "(v)", &raw);
    GVariantPtr value(raw);
    // Skipped once a SettingChanged signal has applied a newer value.
    if (!changed_seen) apply(color_scheme_of(value.get()));
  }

  static void on_setting_changed(GDBusConnection*, const char*, const char*, const char*, const char*,
                                 GVariant* parameters, gpointer data) {
    // Signals of any other shape are ignored, because the unpacking below assumes (ssv).
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ssv)"))) return;
    const char* name_space = nullptr;
    const char* key = nullptr;
    GVariant* raw = nullptr;
    g_variant_get(parameters, "(&s&sv)", &name_space, &key, &raw);
    GVariantPtr value(raw);
    // Both the namespace and the key are compared here, so only color-scheme changes in the
    // appearance namespace are applied.
    if (std::string_view(name_space) == kAppearanceNamespace && std::string_view(key) == kColorSchemeKey) {
      auto* self = static_cast<Impl*>(data);
      self->changed_seen = true;
      self->apply(color_scheme_of(value.get()));
    }
  }
};

DesktopAppearance::DesktopAppearance() : impl_(std::make_unique<Impl>()) {
  impl_->settings = gtk_settings_get_default();
  if (impl_->settings == nullptr) return;  // no display: nothing to colour
  gboolean gtk_dark = FALSE;
  g_object_get(impl_->settings, kGtkPreferDark, &gtk_dark, nullptr);
  impl_->gtk_prefers_dark = gtk_dark != FALSE;
  // The raw Impl pointer is the user data; impl_ keeps it alive until the destructor cancels the
  // lookup.
  g_bus_get(G_BUS_TYPE_SESSION, impl_->cancellable.get(), Impl::on_bus, impl_.get());
}

// Defined here, where Impl is complete, so unique_ptr can destroy it; Impl's destructor cancels
// and unsubscribes.
DesktopAppearance::~DesktopAppearance() = default;

}  // namespace vostrel::shell
