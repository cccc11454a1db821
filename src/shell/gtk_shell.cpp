#include "shell/gtk_shell.hpp"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>

#include <nlohmann/json.hpp>

#include "common/identity.hpp"
#include "core/data_dir.hpp"
#include "shell/bridge.hpp"
#include "shell/callback_guard.hpp"
#include "shell/dialog_answers.hpp"
#include "shell/embedded_files.hpp"
#include "shell/event_listeners.hpp"
#include "shell/event_queue.hpp"
#include "shell/page_script.hpp"
#include "shell/permissions.hpp"
#include "shell/shell_ops.hpp"
#include "shell/tray_icon.hpp"

namespace wavelark::shell {

namespace {

constexpr const char* kScheme = "wavelark";
constexpr std::string_view kOrigin = "wavelark://localhost";
constexpr guint kFrameMs = 16;  // one hand-over of events to the page per frame at 60 Hz
constexpr int kWidth = 1180, kHeight = 760, kMinWidth = 900, kMinHeight = 600;
// How long a tray host gets to show the icon before the start-up log says there is none.
constexpr guint kTrayVerdictMs = 1500;
// A host that has only just taken its bus name may not answer the indicator's registration yet, which the
// indicator does not try again: while the host is there and the icon is not shown, the indicator is made
// anew this often, this many times.
constexpr guint kTrayRetryMs = 2000;
constexpr int kTrayAttempts = 5;

// Runs `fn` on the UI thread, later (never inline), in posting order.
void post_ui(std::function<void()> fn) {
  auto* heap = new std::function<void()>(std::move(fn));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        guarded("UI task", [data] { (*static_cast<std::function<void()>*>(data))(); });
        return G_SOURCE_REMOVE;
      },
      heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

}  // namespace

struct GtkShell::Impl {
  GtkShell& self;
  std::function<Status()> setup;
  std::function<bool(CommandRequest&)> command_handler;

  GtkApplication* app = nullptr;
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  AppIndicator* indicator = nullptr;  // only while a tray host is on the bus
  GtkMenu* tray_menu = nullptr;       // owned; given to each indicator
  GtkWidget* tray_show_item = nullptr;
  TrayIconFile tray_icon;
  guint tray_watch = 0;
  bool automation = false;
  bool tray_connected = false;
  int tray_attempts = 0;              // indicators made since the host appeared
  unsigned tray_generation = 0;       // which indicator a pending retry is about
  std::optional<bool> tray_reported;  // what the start-up log last said about the tray
  std::atomic<bool> close_hook{false};
  std::atomic<bool> window_created{false};
  std::optional<std::string> fatal;
  std::atomic<int> exit_status{0};
  std::shared_ptr<std::atomic<bool>> alive = std::make_shared<std::atomic<bool>>(true);
  const std::string token = bridge::new_token();  // the bridge secret of this run

  EventListeners listeners;  // UI thread only

  EventQueue events;

  explicit Impl(GtkShell& s) : self(s) {
    const char* a = std::getenv("WAVELARK_AUTOMATION");
    automation = a && std::string_view(a) == "1";
  }

  // ----- UI-thread helpers -------------------------------------------------------------------------

  // Posts to the UI thread unless the shell is gone by then.
  void on_ui(std::function<void()> fn) {
    std::weak_ptr<std::atomic<bool>> weak = alive;
    post_ui([weak, fn = std::move(fn)] {
      auto a = weak.lock();
      if (a && *a) fn();
    });
  }

  void present() {
    if (!window) return;
    gtk_widget_show(GTK_WIDGET(window));
    gtk_window_deiconify(window);
    gtk_window_present(window);
  }

  // ----- events ------------------------------------------------------------------------------------

  // The first event of a batch schedules its hand-over one frame later; what arrives meanwhile joins it.
  void queue_event(std::string_view name, std::string payload) {
    if (!events.push(name, std::move(payload))) return;
    later(kFrameMs, [this] { flush_events(); });
  }

  // One script for the whole batch: the page runs it as one task, so it lays out once.
  void flush_events() {
    const auto batch = events.take();
    if (!view) return;
    std::string js;
    for (const auto& [name, payload] : batch) {
      std::vector<bridge::Target> targets;
      for (const auto& t : listeners.targets(name)) targets.push_back({t.handler, t.id});
      if (targets.empty()) continue;
      js += bridge::event_script(targets, name, payload);
    }
    if (js.empty()) return;
    webkit_web_view_evaluate_javascript(view, js.c_str(), static_cast<gssize>(js.size()), nullptr, nullptr, nullptr,
                                        nullptr, nullptr);
  }

  // ----- serving -----------------------------------------------------------------------------------

  static void serve_request(WebKitURISchemeRequest* request, gpointer) {
    guarded("serving a page file", [request] { serve_file(request); });
  }

  static void serve_file(WebKitURISchemeRequest* request) {
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_ENCODED, nullptr);
    const bool local = parsed && g_uri_get_host(parsed) && std::string_view(g_uri_get_host(parsed)) == "localhost";
    std::string path = parsed ? g_uri_get_path(parsed) : "";
    if (parsed) g_uri_unref(parsed);
    std::optional<ServedFile> file;
    if (local) file = serve(embedded_files(), path);
    if (!file) {
      GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found: %s", uri);
      webkit_uri_scheme_request_finish_error(request, error);
      g_error_free(error);
      return;
    }
    auto* body = new std::string(std::move(file->body));
    GBytes* bytes = g_bytes_new_with_free_func(
        body->data(), body->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, body);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(body->size()));
    webkit_uri_scheme_response_set_content_type(response, file->content_type.c_str());
    webkit_uri_scheme_response_set_status(response, 200, "OK");
    // The page's own fetches read the type from the headers.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", file->content_type.c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
  }

  // ----- the bridge --------------------------------------------------------------------------------

  static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                             gpointer data) {
    guarded("page request", [=] { static_cast<Impl*>(data)->handle_message(value, reply); });
    return TRUE;
  }

  // Answers one page request on the UI thread; `respond` may be called from any thread, once.
  Responder make_responder(JSCValue* value, WebKitScriptMessageReply* reply) {
    JSCContext* ctx = JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)));
    webkit_script_message_reply_ref(reply);
    auto done = std::make_shared<std::atomic<bool>>(false);
    return [this, ctx, reply, done](Result<std::string> answer) {
      if (done->exchange(true)) return;
      std::weak_ptr<std::atomic<bool>> weak = alive;
      post_ui([this, weak, ctx, reply, answer = std::move(answer)] {
        auto a = weak.lock();
        if (a && *a) {
          // Events the command caused reach the page before its answer, as they did when they were sent.
          flush_events();
          const std::string envelope = bridge::reply_envelope(answer);
          JSCValue* text = jsc_value_new_string(ctx, envelope.c_str());
          webkit_script_message_reply_return_value(reply, text);
          g_object_unref(text);
        }
        webkit_script_message_reply_unref(reply);
        g_object_unref(ctx);
      });
    };
  }

  void handle_message(JSCValue* value, WebKitScriptMessageReply* reply) {
    Responder respond = make_responder(value, reply);
    if (!jsc_value_is_string(value)) {
      respond(fail("malformed request to the shell"));
      return;
    }
    std::string message;
    {
      char* text = jsc_value_to_string(value);
      message = text ? text : "";
      g_free(text);
    }
    const char* page = view ? webkit_web_view_get_uri(view) : nullptr;
    bridge::Route route = bridge::route(message, page ? page : "", token);
    message.clear();
    message.shrink_to_fit();
    switch (route.kind) {
      case bridge::Route::Kind::refuse:
        respond(fail(std::move(route.error)));
        return;
      case bridge::Route::Kind::operation: {
        // Within the bridge's caps, so parsing cannot run deep.
        auto args = nlohmann::json::parse(route.args_json, nullptr, false);
        if (!args.is_object()) args = nlohmann::json::object();
        run_operation(route.key, args, std::move(respond));
        return;
      }
      case bridge::Route::Kind::command: {
        CommandRequest cr{std::move(route.key), std::move(route.args_json), respond};
        if (!command_handler || !command_handler(cr)) respond(fail("command " + cr.name + " not found"));
        return;
      }
    }
  }

  void run_operation(const std::string& key, const nlohmann::json& args, Responder respond) {
    OpsHost host;
    host.window = window;
    host.emit = [this](std::string_view name, std::string payload) { queue_event(name, std::move(payload)); };
    host.listen = [this](std::string event, std::int64_t handler) {
      return listeners.listen(std::move(event), handler);
    };
    host.unlisten = [this](std::string_view event, std::uint64_t id) { return listeners.unlisten(event, id); };
    host.show = [this] { present(); };
    host.hide = [this] {
      if (window) gtk_widget_hide(GTK_WIDGET(window));
    };
    host.close = [this] {
      if (window) gtk_window_close(window);
    };
    host.quit = [this] { self.quit(0); };
    host.has_tray = [this] { return tray_connected; };
    host.dialog_answers = dialog_answers::folder(automation, std::getenv("WAVELARK_DIALOG_ANSWERS"));
    run_shell_operation(key, args, host, std::move(respond));
  }

  // ----- navigation rules --------------------------------------------------------------------------

  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer) {
    return guarded(
        "navigation", [=]() -> gboolean { return decide_policy(decision, type); }, gboolean{FALSE});
  }

  static gboolean decide_policy(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const std::string_view u = uri ? uri : "";
    // Only the app's own pages (and the empty frames a page may make) are ever shown.
    if (bridge::is_own_address(u) || u == "about:blank" || u == "about:srcdoc") return FALSE;
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }

  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    // A new document means the old page's listeners are gone with it.
    if (event == WEBKIT_LOAD_COMMITTED) guarded("page load", [data] { static_cast<Impl*>(data)->listeners.clear(); });
  }

  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

  static void on_view_close(WebKitWebView*, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    if (self->window) gtk_window_close(self->window);
  }

  // ----- window ------------------------------------------------------------------------------------

  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    return guarded(
        "window close", [data]() -> gboolean { return static_cast<Impl*>(data)->close_requested(); }, FALSE);
  }

  gboolean close_requested() {
    if (!close_hook) return FALSE;
    // With a tray icon the window hides and the tray brings it back. Without one nothing could bring a
    // hidden or minimised window back or quit the application, so closing quits, the way the tray's
    // "Quit" does (the event loop ends and the runtime stops before the process exits).
    if (tray_connected) {
      gtk_widget_hide(GTK_WIDGET(window));
    } else {
      core::startup_log("window closed without a tray host: quitting");
      self.quit(0);
    }
    return TRUE;
  }

  // The start-up log says what a close request will do on this desktop, and again whenever that changes.
  void report_tray() {
    if (tray_reported == tray_connected) return;
    tray_reported = tray_connected;
    core::startup_log(tray_connected ? "tray ok" : "no tray host (closing the window quits Wavelark)");
    queue_event("tray-changed", tray_connected ? "true" : "false");
  }

  // Ctrl+Q quits from anywhere in the window, with or without a tray.
  void add_quit_action() {
    GSimpleAction* quit = g_simple_action_new("quit", nullptr);
    g_signal_connect(quit, "activate", G_CALLBACK(+[](GSimpleAction*, GVariant*, gpointer d) {
                       guarded("quit", [d] { static_cast<Impl*>(d)->self.quit(0); });
                     }),
                     this);
    g_action_map_add_action(G_ACTION_MAP(app), G_ACTION(quit));
    g_object_unref(quit);
    const char* accels[] = {"<Control>q", nullptr};
    gtk_application_set_accels_for_action(app, "app.quit", accels);
  }

  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    guarded("automation", [=] { start_automation(session, data); });
  }

  static void start_automation(WebKitAutomationSession* session, gpointer data) {
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, std::string(identity::kProductName).c_str());
    unsigned major = 0, minor = 0, micro = 0;
    std::sscanf(std::string(identity::kVersion).c_str(), "%u.%u.%u", &major, &minor, &micro);
    webkit_application_info_set_version(info, major, minor, micro);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view",
                     G_CALLBACK(+[](WebKitAutomationSession*, gpointer d) -> WebKitWebView* {
                       auto* self = static_cast<Impl*>(d);
                       guarded("automation", [self] { self->present(); });
                       return self->view;
                     }),
                     data);
  }

  void create_window() {
    WebKitWebContext* context = webkit_web_context_get_default();
    webkit_web_context_register_uri_scheme(context, kScheme, &Impl::serve_request, this, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
    if (automation) {
      webkit_web_context_set_automation_allowed(context, TRUE);
      g_signal_connect(context, "automation-started", G_CALLBACK(&Impl::on_automation_started), this);
    }

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    const char* own_pages[] = {"wavelark://localhost/*", nullptr};
    WebKitUserScript* script =
        webkit_user_script_new(bridge::page_script(token).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, own_pages, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
    webkit_user_content_manager_register_script_message_handler_with_reply(
        content, std::string(kMessageHandler).c_str(), nullptr);
    g_signal_connect(content, ("script-message-with-reply-received::" + std::string(kMessageHandler)).c_str(),
                     G_CALLBACK(&Impl::on_message), this);

    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_enable_javascript(settings, TRUE);
    // Memory: the window shows one document of forms and lists. Composited rendering brings a GL context
    // into the web process (software GL where there is no GPU: about 80 MB), the cache model for browsing
    // keeps pages and resources for revisits that never come, and the back/forward cache holds documents
    // this single page never leaves. bench/memory/measure compares the whole program with a bare window.
    webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    webkit_settings_set_enable_page_cache(settings, FALSE);
    view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content,
                                        "settings", settings, "is-controlled-by-automation", automation ? TRUE : FALSE,
                                        nullptr));
    g_object_unref(settings);
    g_object_unref(content);
    g_signal_connect(view, "decide-policy", G_CALLBACK(&Impl::on_decide_policy), this);
    g_signal_connect(view, "load-changed", G_CALLBACK(&Impl::on_load_changed), this);
    g_signal_connect(view, "create", G_CALLBACK(&Impl::on_create), this);
    g_signal_connect(view, "close", G_CALLBACK(&Impl::on_view_close), this);
    // Files dropped on the window are taken by nobody: no page reacts to them.
    gtk_drag_dest_unset(GTK_WIDGET(view));

    window = GTK_WINDOW(gtk_application_window_new(app));
    gtk_window_set_title(window, std::string(identity::kProductName).c_str());
    gtk_window_set_default_size(window, kWidth, kHeight);
    gtk_widget_set_size_request(GTK_WIDGET(view), kMinWidth, kMinHeight);
    gtk_window_set_position(window, GTK_WIN_POS_CENTER);
    gtk_window_set_resizable(window, TRUE);
    if (GdkPixbuf* icon = logo_pixbuf(32)) {
      gtk_window_set_default_icon(icon);
      gtk_window_set_icon(window, icon);
      g_object_unref(icon);
    }
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    g_signal_connect(window, "delete-event", G_CALLBACK(&Impl::on_delete), this);
    webkit_web_view_load_uri(view, (std::string(kOrigin) + "/").c_str());
    gtk_widget_show_all(GTK_WIDGET(window));
    gtk_window_present(window);
    window_created = true;
  }

  static void on_activate(GApplication*, gpointer data) {
    guarded("start-up", [data] { static_cast<Impl*>(data)->activate(); });
  }

  void activate() {
    auto* self = this;
    if (self->window) {  // a second launch: show what is already running
      self->present();
      return;
    }
    self->create_window();
    self->add_quit_action();
    if (self->setup) {
      if (auto r = self->setup(); !r) {
        self->fatal = r.error();
        g_application_quit(G_APPLICATION(self->app));
      }
    }
  }

  // ----- tray --------------------------------------------------------------------------------------

  // The indicator exists only while a StatusNotifierWatcher owns its bus name. Without one,
  // libayatana-appindicator falls back to a status icon of its own whose set-up reads past the end of the
  // icon theme's search path, so that path must never be taken: the watch creates the indicator when a
  // host appears and drops it when the host goes.
  Status build_tray() {
    auto icon = write_tray_icon();
    if (!icon) return fail(icon.error());
    tray_icon = *icon;
    GtkWidget* menu = gtk_menu_new();
    GtkWidget* show = gtk_menu_item_new_with_label("Show Wavelark");
    GtkWidget* quit = gtk_menu_item_new_with_label("Quit");
    if (!menu || !show || !quit) return fail("cannot create the tray menu");
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), show);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), quit);
    g_signal_connect(show, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer d) {
                       guarded("tray menu", [d] { static_cast<Impl*>(d)->present(); });
                     }),
                     this);
    g_signal_connect(quit, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer d) {
                       guarded("tray menu", [d] { static_cast<Impl*>(d)->self.quit(0); });
                     }),
                     this);
    gtk_widget_show_all(menu);
    later(kTrayVerdictMs, [this] { report_tray(); });
    tray_menu = GTK_MENU(g_object_ref_sink(menu));
    tray_show_item = show;
    tray_watch = g_bus_watch_name(
        G_BUS_TYPE_SESSION, "org.kde.StatusNotifierWatcher", G_BUS_NAME_WATCHER_FLAGS_NONE,
        +[](GDBusConnection*, const gchar*, const gchar*, gpointer d) {
          guarded("tray host", [d] { static_cast<Impl*>(d)->create_indicator(); });
        },
        +[](GDBusConnection*, const gchar*, gpointer d) {
          guarded("tray host", [d] { static_cast<Impl*>(d)->drop_indicator(); });
        },
        this, nullptr);
    return {};
  }

  void create_indicator() {
    if (indicator || !tray_menu) return;
    indicator = app_indicator_new_with_path(std::string(identity::kPackageName).c_str(), tray_icon.name.c_str(),
                                            APP_INDICATOR_CATEGORY_APPLICATION_STATUS, tray_icon.folder.c_str());
    if (!indicator) return;
    app_indicator_set_title(indicator, std::string(identity::kProductName).c_str());  // the tooltip
    app_indicator_set_menu(indicator, tray_menu);
    // A middle click on the icon: the nearest the indicator protocol has to a plain click.
    app_indicator_set_secondary_activate_target(indicator, tray_show_item);
    g_signal_connect(indicator, "connection-changed", G_CALLBACK(+[](AppIndicator*, gboolean connected, gpointer d) {
                       auto* self = static_cast<Impl*>(d);
                       self->tray_connected = connected;
                       // Before the first verdict the timer reports; after it, every change is news.
                       if (self->tray_reported) self->report_tray();
                     }),
                     this);
    app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
    ++tray_attempts;
    const unsigned generation = ++tray_generation;
    later(kTrayRetryMs, [this, generation] {
      if (generation != tray_generation || !indicator || tray_connected || tray_attempts >= kTrayAttempts) return;
      release_indicator();
      create_indicator();
    });
  }

  // The host left: the icon goes, and a host that comes back gets every attempt again.
  void drop_indicator() {
    tray_attempts = 0;
    ++tray_generation;
    tray_connected = false;
    if (tray_reported && *alive) report_tray();
    release_indicator();
  }

  void release_indicator() {
    if (!indicator) return;
    g_signal_handlers_disconnect_by_data(indicator, this);
    g_object_unref(indicator);
    indicator = nullptr;
  }

  // Runs `fn` on the UI thread after `ms`, unless the shell has gone by then.
  void later(guint ms, std::function<void()> fn) {
    std::weak_ptr<std::atomic<bool>> weak = alive;
    auto* heap = new std::function<void()>([weak, fn = std::move(fn)] {
      auto a = weak.lock();
      if (a && *a) fn();
    });
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, ms,
        [](gpointer data) -> gboolean {
          guarded("UI task", [data] { (*static_cast<std::function<void()>*>(data))(); });
          return G_SOURCE_REMOVE;
        },
        heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  }
};

GtkShell::GtkShell() : impl_(std::make_unique<Impl>(*this)) {}

GtkShell::~GtkShell() {
  *impl_->alive = false;
  if (impl_->tray_watch) g_bus_unwatch_name(impl_->tray_watch);
  impl_->drop_indicator();
  if (impl_->tray_menu) g_object_unref(impl_->tray_menu);
  if (impl_->app) g_object_unref(impl_->app);
}

void GtkShell::set_setup(std::function<Status()> setup) { impl_->setup = std::move(setup); }
void GtkShell::set_command_handler(std::function<bool(CommandRequest&)> handler) {
  impl_->command_handler = std::move(handler);
}

Status GtkShell::run() {
  if (!gtk_init_check(nullptr, nullptr)) return fail("cannot open the display: GTK could not be initialised");
  g_set_prgname(std::string(identity::kPackageName).c_str());
  g_set_application_name(std::string(identity::kProductName).c_str());
  const std::string id(identity::kIdentifier);
  impl_->app = gtk_application_new(id.c_str(), G_APPLICATION_DEFAULT_FLAGS);
  GError* error = nullptr;
  if (!g_application_register(G_APPLICATION(impl_->app), nullptr, &error)) {
    // No session bus to find a running instance on: run on our own rather than not at all.
    std::fprintf(stderr, "wavelark: running without single-instance check: %s\n", error ? error->message : "");
    if (error) g_error_free(error);
    g_object_unref(impl_->app);
    impl_->app = gtk_application_new(id.c_str(), G_APPLICATION_NON_UNIQUE);
  }
  g_signal_connect(impl_->app, "activate", G_CALLBACK(&Impl::on_activate), impl_.get());
  set_callback_failure_handler([impl = impl_.get()](const std::string& text) {
    if (!impl->fatal) impl->fatal = "failure in " + text;
    if (impl->app) g_application_quit(G_APPLICATION(impl->app));
  });
  const int rc = g_application_run(G_APPLICATION(impl_->app), 0, nullptr);
  set_callback_failure_handler(nullptr);
  if (impl_->fatal) return fail(*impl_->fatal);
  if (rc != 0) return fail("the application ended with status " + std::to_string(rc));
  return {};
}

int GtkShell::exit_status() const { return impl_->exit_status; }

void GtkShell::emit(std::string_view event, std::string payload_json) {
  impl_->queue_event(event, std::move(payload_json));
}

void GtkShell::show_main() {
  impl_->on_ui([impl = impl_.get()] { impl->present(); });
}

void GtkShell::hide_main() {
  impl_->on_ui([impl = impl_.get()] {
    if (impl->window) gtk_widget_hide(GTK_WIDGET(impl->window));
  });
}

Status GtkShell::setup_tray() {
  // GTK is touched only on the UI thread, where set-up runs.
  if (!g_main_context_is_owner(g_main_context_default())) return fail("the tray can only be built on the UI thread");
  return impl_->build_tray();
}

bool GtkShell::install_close_hook() {
  if (!impl_->window_created) return false;
  impl_->close_hook = true;
  return true;
}

void GtkShell::quit(int status) {
  impl_->exit_status = status;
  impl_->on_ui([impl = impl_.get()] {
    if (impl->app) g_application_quit(G_APPLICATION(impl->app));
  });
}

std::filesystem::path GtkShell::resource_dir() const { return shell_resource_dir(); }

}  // namespace wavelark::shell
