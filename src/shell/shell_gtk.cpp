// The Linux backend of the window shell: GTK 3 and WebKitGTK 4.1.
//
// The page is served under the custom scheme "vostrel" from the embedded
// assets by an ephemeral web context (nothing is written to the user's cache
// or data folders). Every response carries its status, MIME type and the
// content-security policy. Navigation away from the page's origin and new
// windows are refused. Messages from the page arrive on the main thread; the
// commands they carry run on the command queue's thread and their answers come
// back to the main thread, which replies to the page. The folder picker stays
// on the main thread and answers while a command runs.

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <algorithm>
#include <cstdint>
#include <string>

#include "shell/appearance_gtk.hpp"
#include "shell/glib_handles.hpp"
#include "shell/shell.hpp"

namespace vostrel::shell {
namespace {

bool is_own_uri(const char* uri) {
  if (uri == nullptr) return false;
  const std::string_view u(uri);
  const std::string prefix = std::string(kPageOrigin) + "/";
  return u.substr(0, prefix.size()) == prefix;
}

// Runs `deliver` on the main thread at the next turn of its loop; callable
// from any thread. Sources of one priority run in the order they were added.
void on_main_thread(std::function<void()> deliver) {
  using Fn = std::function<void()>;
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer fn) {
        (*static_cast<Fn*>(fn))();
        return G_SOURCE_REMOVE;
      },
      new Fn(std::move(deliver)), [](gpointer fn) { delete static_cast<Fn*>(fn); });
}

class GtkShell final : public App {
 public:
  GtkShell(Context context, CommandHandler handler, CommandQueue::ReadsOnly reads_only,
           Builder::MainThreadHandler main_thread_handler, bool folder_picker)
      : context_(std::move(context)),
        main_thread_handler_(std::move(main_thread_handler)),
        folder_picker_(folder_picker),
        queue_(std::move(handler), std::move(reads_only), on_main_thread) {}

  ~GtkShell() override = default;

  Result<void> init() {
    app_.reset(gtk_application_new(context_.settings.identifier.c_str(), G_APPLICATION_NON_UNIQUE));
    if (!app_) return fail("cannot create the GTK application");
    g_signal_connect(app_.get(), "activate", G_CALLBACK(on_activate), this);
    return {};
  }

  Result<void> run() override {
    // The toolkit is handed no command-line arguments.
    const int status = g_application_run(G_APPLICATION(app_.get()), 0, nullptr);
    // The window is gone: nothing queued runs any more, a write finishes.
    left_running_ = queue_.stop() == CommandQueue::Stopped::abandoned;
    if (!error_.empty()) return fail(error_);
    if (status != 0) return fail("the event loop ended with status " + std::to_string(status));
    return {};
  }

  void quit() override { g_application_quit(G_APPLICATION(app_.get())); }

  bool command_left_running() const override { return left_running_; }

  // What the page shows, rendered by WebKit itself: reading the X window back
  // is unreliable while WebKit composites with GL. Waits for the snapshot.
  Result<void> save_screenshot(const std::string& png_path) override {
    if (view_ == nullptr) return fail("no web view");
    struct Shot {
      bool done = false;
      cairo_surface_t* surface = nullptr;
      std::string error;
    } shot;
    webkit_web_view_get_snapshot(
        view_, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          auto* s = static_cast<Shot*>(data);
          GError* err = nullptr;
          s->surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &err);
          if (err != nullptr) s->error = err->message;
          g_clear_error(&err);
          s->done = true;
        },
        &shot);
    while (!shot.done) g_main_context_iteration(nullptr, TRUE);
    if (shot.surface == nullptr) return fail(shot.error.empty() ? "no snapshot" : shot.error);
    const cairo_status_t written = cairo_surface_write_to_png(shot.surface, png_path.c_str());
    cairo_surface_destroy(shot.surface);
    if (written != CAIRO_STATUS_SUCCESS) return fail(cairo_status_to_string(written));
    return {};
  }

 private:
  static void on_activate(GtkApplication* app, gpointer self) {
    static_cast<GtkShell*>(self)->activate(app);
  }

  void activate(GtkApplication* app) {
    if (window_ != nullptr) return;
    const Settings& s = context_.settings;

    window_ = gtk_application_window_new(app);
    GtkWindow* win = GTK_WINDOW(window_);
    gtk_widget_set_name(window_, s.window.label.c_str());
    gtk_window_set_role(win, s.window.label.c_str());
    gtk_window_set_title(win, s.window.title.c_str());
    gtk_window_set_default_size(win, s.window.width, s.window.height);
    gtk_widget_set_size_request(window_, s.window.min_width, s.window.min_height);
    gtk_window_set_resizable(win, TRUE);

    GPtr<GdkPixbuf> icon(gdk_pixbuf_new_from_data(context_.icon.rgba, GDK_COLORSPACE_RGB, TRUE, 8,
                                                  context_.icon.size, context_.icon.size,
                                                  context_.icon.size * 4, nullptr, nullptr));
    if (!icon) return abort_run("cannot build the window icon");
    gtk_window_set_icon(win, icon.get());

    // WebKit takes the page's light or dark from GTK's settings.
    appearance_ = std::make_unique<DesktopAppearance>();

    web_context_.reset(webkit_web_context_new_ephemeral());
    if (!web_context_) return abort_run("cannot create the web context");
    webkit_web_context_register_uri_scheme(web_context_.get(), std::string(kPageScheme).c_str(),
                                           on_scheme_request, this, nullptr);

    content_.reset(webkit_user_content_manager_new());
    const std::string handler_name(kBridgeHandlerName);
    if (s.global_bridge) {
      if (!webkit_user_content_manager_register_script_message_handler_with_reply(
              content_.get(), handler_name.c_str(), nullptr)) {
        return abort_run("cannot register the bridge's message handler");
      }
      const std::string signal = "script-message-with-reply-received::" + handler_name;
      g_signal_connect(content_.get(), signal.c_str(), G_CALLBACK(on_message), this);
      add_script(bridge_user_script(folder_picker_), WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START);
    }
    for (const std::string& script : context_.extra_scripts) {
      add_script(script, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END);
    }

    GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_.get(),
                                              "user-content-manager", content_.get(), nullptr));
    if (view == nullptr) return abort_run("cannot create the web view");
    view_ = WEBKIT_WEB_VIEW(view);
    // The page is a virtualised list with no 3D or heavy animation: painted
    // on the processor, a scroll step or the overlay scrollbars' fade after a
    // pointer move costs a few milliseconds, where compositing through a
    // software GL (llvmpipe, as under Xvfb or in many virtual machines) cost
    // 100-200 ms a frame and kept two processors busy for seconds.
    webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view_),
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
    g_signal_connect(view_, "create", G_CALLBACK(on_create), this);
    gtk_container_add(GTK_CONTAINER(window_), view);

    const std::string uri = std::string(kPageOrigin) + "/" + s.entry;
    webkit_web_view_load_uri(view_, uri.c_str());
    gtk_widget_show_all(window_);
    gtk_window_present(win);
  }

  void abort_run(std::string text) {
    error_ = std::move(text);
    quit();
  }

  void add_script(const std::string& source, WebKitUserScriptInjectionTime when) {
    WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      when, nullptr, nullptr);
    webkit_user_content_manager_add_script(content_.get(), script);
    webkit_user_script_unref(script);
  }

  // ---------------------------------------------------------------- scheme
  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer self) {
    static_cast<GtkShell*>(self)->serve(request);
  }

  void serve(WebKitURISchemeRequest* request) {
    const bool own = is_own_uri(webkit_uri_scheme_request_get_uri(request));
    const char* path = webkit_uri_scheme_request_get_path(request);
    AssetResponse answer = own ? serve_asset(context_.assets, path != nullptr ? path : "") : serve_asset({}, "");
    const gsize length = answer.body.size();
    auto* body = new std::string(std::move(answer.body));
    GBytes* bytes = g_bytes_new_with_free_func(body->data(), length,
                                               [](gpointer p) { delete static_cast<std::string*>(p); }, body);
    GPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes));
    g_bytes_unref(bytes);

    GPtr<WebKitURISchemeResponse> response(webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(length)));
    const std::string reason(answer.reason);
    webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(answer.status), reason.c_str());
    webkit_uri_scheme_response_set_content_type(response.get(), answer.mime.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (const Header& h : answer.headers()) {
      const std::string name(h.name);
      soup_message_headers_append(headers, name.c_str(), h.value.c_str());
    }
    webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes ownership
    webkit_uri_scheme_request_finish_with_response(request, response.get());
  }

  // ---------------------------------------------------------------- navigation
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer) {
    switch (type) {
      case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
        WebKitNavigationAction* action =
            webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        WebKitURIRequest* req = webkit_navigation_action_get_request(action);
        if (is_own_uri(webkit_uri_request_get_uri(req))) return FALSE;  // default handling
        webkit_policy_decision_ignore(decision);
        return TRUE;
      }
      case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
        webkit_policy_decision_ignore(decision);
        return TRUE;
      default:
        return FALSE;
    }
  }

  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

  // ---------------------------------------------------------------- bridge
  static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                             gpointer self) {
    static_cast<GtkShell*>(self)->receive(value, reply);
    return TRUE;
  }

  void receive(JSCValue* value, WebKitScriptMessageReply* reply) {
    JSCContext* js = jsc_value_get_context(value);
    webkit_script_message_reply_ref(reply);
    g_object_ref(js);
    std::shared_ptr<WebKitScriptMessageReply> held(reply, webkit_script_message_reply_unref);
    std::shared_ptr<JSCContext> held_js(js, [](JSCContext* c) { g_object_unref(c); });
    GCharPtr json(jsc_value_to_json(value, 0));
    BridgeMessage message = decode_message(json ? std::string_view(json.get()) : std::string_view());
    auto reply_with = [held, held_js](const std::string& envelope) {
      GPtr<JSCValue> answer(jsc_value_new_string(held_js.get(), envelope.c_str()));
      webkit_script_message_reply_return_value(held.get(), answer.get());
    };
    Responder responder([this, reply_with, key = message.key](std::string envelope) {
      if (envelope.size() <= kInlineAnswerLimit) return reply_with(envelope);
      if (key.empty() || view_ == nullptr) return reply_with(err_envelope("the answer is too large to cross"));
      push(key, std::move(envelope), reply_with);
    });
    switch (message.kind) {
      case BridgeMessage::Kind::invoke:
        if (main_thread_handler_ && main_thread_handler_(message.command, message.args, responder)) return;
        queue_.submit(std::move(message.command), std::move(message.args), std::move(responder));
        return;
      case BridgeMessage::Kind::dialog_open:
        // Without the picker the page has no dialog.open (see the user script);
        // a message posted by hand still gets its answer.
        if (!folder_picker_) return responder.reject("unknown bridge message");
        open_folder_picker(message.args, std::move(responder));
        return;
      case BridgeMessage::Kind::invalid:
        responder.reject(message.problem);
        return;
    }
  }

  // Hands a large envelope to the page's delivery function in pieces, one
  // evaluated script at a time (WebKit takes about 15 ns a byte of the main
  // thread for each script, so a piece holds the loop a few milliseconds),
  // then replies with its number once the page holds all of it, or with an
  // error if it could not take a piece.
  struct Push {
    using Reply = std::function<void(const std::string&)>;
    WebKitWebView* view;
    std::string key;
    std::uint64_t number;
    std::string envelope;
    std::size_t at = 0;
    Reply reply;
  };

  void push(const std::string& key, std::string envelope, Push::Reply reply_with) {
    push_piece(std::make_unique<Push>(Push{view_, key, next_push_++, std::move(envelope), 0, std::move(reply_with)}));
  }

  static void push_piece(std::unique_ptr<Push> p) {
    if (p->at == p->envelope.size()) return p->reply("{\"pushed\":" + std::to_string(p->number) + "}");
    std::size_t end = std::min(p->envelope.size(), p->at + kPushPiece);
    while (end < p->envelope.size() && (static_cast<unsigned char>(p->envelope[end]) & 0xC0) == 0x80) --end;
    const std::string script =
        push_script(p->key, p->number, std::string_view(p->envelope).substr(p->at, end - p->at));
    p->at = end;
    WebKitWebView* view = p->view;
    webkit_web_view_evaluate_javascript(
        view, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          std::unique_ptr<Push> p(static_cast<Push*>(data));
          GError* err = nullptr;
          GPtr<JSCValue> taken(webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &err));
          g_clear_error(&err);
          if (taken && jsc_value_is_boolean(taken.get()) && jsc_value_to_boolean(taken.get())) {
            return push_piece(std::move(p));
          }
          p->reply(err_envelope("the answer could not be handed to the page"));
        },
        p.release());
  }

  // ---------------------------------------------------------------- folder picker
  struct Pick {
    Responder responder;
    GtkFileChooserNative* chooser;
    bool multiple;
  };

  void open_folder_picker(const nlohmann::json& options, Responder responder) {
    const bool is_object = options.is_object();
    auto flag = [&](const char* key) {
      if (!is_object) return false;
      const auto it = options.find(key);
      return it != options.end() && it->is_boolean() && it->get<bool>();
    };
    std::string title = "Open a git repository";
    if (is_object) {
      const auto it = options.find("title");
      if (it != options.end() && it->is_string()) title = it->get<std::string>();
    }
    const bool directory = flag("directory");
    const bool multiple = flag("multiple");
    GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
        title.c_str(), GTK_WINDOW(window_),
        directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
    gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(chooser), multiple);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
    auto* pick = new Pick{std::move(responder), chooser, multiple};
    g_signal_connect(chooser, "response", G_CALLBACK(on_pick_response), pick);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
  }

  static void on_pick_response(GtkNativeDialog*, gint response, gpointer data) {
    std::unique_ptr<Pick> pick(static_cast<Pick*>(data));
    GPtr<GtkFileChooserNative> chooser(pick->chooser);
    // Every answer other than accept is a cancel.
    if (response != GTK_RESPONSE_ACCEPT) return pick->responder.resolve_json("null");
    nlohmann::json chosen = nlohmann::json::array();
    GSList* names = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(chooser.get()));
    bool undecodable = false;
    for (GSList* n = names; n != nullptr; n = n->next) {
      GCharPtr utf8(g_filename_to_utf8(static_cast<char*>(n->data), -1, nullptr, nullptr, nullptr));
      if (utf8) {
        chosen.push_back(std::string(utf8.get()));
      } else {
        undecodable = true;
      }
    }
    g_slist_free_full(names, g_free);
    if (undecodable) return pick->responder.reject("the chosen path is not valid UTF-8");
    if (pick->multiple) return pick->responder.resolve_json(chosen.dump());
    pick->responder.resolve_json(chosen.empty() ? "null" : chosen.front().dump());
  }

  Context context_;
  Builder::MainThreadHandler main_thread_handler_;
  bool folder_picker_;
  bool left_running_ = false;
  std::string error_;
  std::uint64_t next_push_ = 0;
  GPtr<GtkApplication> app_;
  GPtr<WebKitWebContext> web_context_;
  GPtr<WebKitUserContentManager> content_;
  std::unique_ptr<DesktopAppearance> appearance_;
  GtkWidget* window_ = nullptr;  // owned by the application
  WebKitWebView* view_ = nullptr;  // owned by the window
  CommandQueue queue_;  // last: its thread stops first
};

}  // namespace

Result<std::unique_ptr<App>> Builder::build(Context context) {
  if (auto ok = validate(context); !ok) return fail(ok.error());
  if (!handler_) return fail("no command handler is registered");
  // The toolkit gets no arguments to parse. Without a display this fails
  // here, before anything is shown.
  if (!gtk_init_check(nullptr, nullptr)) return fail("cannot open a display");
  g_set_application_name(context.settings.product_name.c_str());
  auto shell = std::make_unique<GtkShell>(std::move(context), std::move(handler_), std::move(reads_only_),
                                          std::move(main_thread_handler_), folder_picker_);
  if (auto ok = shell->init(); !ok) return fail(ok.error());
  return std::unique_ptr<App>(std::move(shell));
}

}  // namespace vostrel::shell
