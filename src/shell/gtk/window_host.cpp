// The window host: one GTK window "main" holding a WebKit web view that shows the embedded
// interface from our own URI scheme, the page bridge (script messages in, evaluated
// `window.__orlo_host.*` calls out), the link policy and the tray icon.
#include <glib/gstdio.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

#include "util/log.hpp"
#include "shell/app.hpp"
#include "shell/window/bridge_codec.hpp"
#include "shell/channel.hpp"
#include "shell/gtk/window.hpp"
#include "shell/window/opener.hpp"

namespace orlo::shell {

namespace {

using json = nlohmann::json;
namespace fs = std::filesystem;

constexpr const char* kScheme = "orlo";
constexpr const char* kOrigin = "orlo://localhost";
// The detail of the "script-message-received::orlo" signal in start_window_host must be this same
// name, or page messages reach no handler.
constexpr const char* kMessageHandler = "orlo";

std::shared_ptr<spdlog::logger> log() { return logger("shell::window"); }

class WindowSinks;

// Everything the window host owns. Touched on the main thread only.
struct WindowHost {
  // Shared ownership, so the App outlives the callbacks that reach it through the host.
  std::shared_ptr<App> app;
  GtkWidget* window = nullptr;
  // Borrowed: the window owns the view as its child. Both pointers are cleared in
  // on_window_destroy.
  WebKitWebView* view = nullptr;
  AppIndicator* tray = nullptr;
  GtkWidget* tray_menu = nullptr;
  fs::path tray_dir;
  std::shared_ptr<WindowSinks> sinks;
  // Raised each time a page document is committed: the page numbers its calls from 1 again
  // after a reload, so a late reply of the previous page must not reach the new one.
  std::uint64_t page_generation = 0;
};
// Set once by start_window_host and kept after the window closes, with view and window null.
// Callbacks therefore test the view as well as the host, and a second start is refused.
WindowHost* g_host = nullptr;

// Runs a script in the page; only ever called on the main thread.
void evaluate(const std::string& script) {
  if (!g_host || !g_host->view) return;
  webkit_web_view_evaluate_javascript(g_host->view, script.data(), static_cast<gssize>(script.size()), nullptr,
                                      nullptr, nullptr, nullptr, nullptr);
}

// Events and channel messages: queued to the main thread in the order they arrive.
class WindowSinks : public EventSink, public ChannelSink {
 public:
  explicit WindowSinks(App& app) : app_(app) {}
  void deliver(const std::string& envelope_json) override {
    // The script is built on the calling thread and moved into the task, so the envelope need not
    // outlive this call; only the evaluation waits for the main thread.
    app_.run_on_main([script = window::event_script(envelope_json)] { evaluate(script); });
  }
  void deliver_channel(const std::string& message_json) override {
    app_.run_on_main([script = window::channel_script(message_json)] { evaluate(script); });
  }

 private:
  // A plain reference is enough while the sinks are registered, because the host holds the App by
  // shared_ptr.
  App& app_;
};

// True for addresses of our own origin: scheme "orlo", host "localhost".
bool is_own_origin(const char* uri) {
  if (!uri) return false;
  GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr);
  if (!parsed) return false;
  const char* scheme = g_uri_get_scheme(parsed);
  const char* host = g_uri_get_host(parsed);
  bool own = scheme && host && g_ascii_strcasecmp(scheme, kScheme) == 0 && g_ascii_strcasecmp(host, "localhost") == 0;
  // The scheme and host strings belong to the parsed address, so it is released only after the
  // comparison.
  g_uri_unref(parsed);
  return own;
}

// --- Our URI scheme: the embedded assets through the serving rule ---

void on_scheme_request(WebKitURISchemeRequest* request, gpointer) {
  if (!g_host) return;
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  if (!is_own_origin(uri)) {
    GError* err = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "unknown host");
    webkit_uri_scheme_request_finish_error(request, err);
    g_error_free(err);
    return;
  }
  const char* path = webkit_uri_scheme_request_get_path(request);
  ServedAsset served = serve_asset(g_host->app->context(), path ? path : "");
  // An empty key is how the serving rule says that no file matches; the page then gets a 404 with
  // an empty body.
  const bool found = !served.key.empty();
  // The GBytes that the stream keeps holds a share of the decoded file (or the empty answer).
  auto* body = new std::shared_ptr<const std::string>(found ? std::move(served.bytes)
                                                              : std::make_shared<const std::string>());
  // The bytes point into the decoded string without copying it. The free function drops our share
  // when the last reference to the GBytes goes, which may be well after this handler returns.
  GBytes* bytes = g_bytes_new_with_free_func((*body)->data(), (*body)->size(),
                                             [](gpointer p) { delete static_cast<std::shared_ptr<const std::string>*>(p); },
                                             body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(response, found ? 200 : 404, found ? "OK" : "Not Found");
  webkit_uri_scheme_response_set_content_type(response, found ? served.content_type.c_str() : "text/plain");
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // Only page documents carry a policy; scripts, styles and images are sent without the header.
  if (served.csp) soup_message_headers_append(headers, "Content-Security-Policy", served.csp->c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  // The response and the stream hold references of their own to what they use, so only ours are
  // dropped here.
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// --- The page bridge ---

void post_reply(const std::shared_ptr<App>& app, std::uint64_t generation, const json& id, bool ok,
                const std::string& value_json) {
  // The generation is compared inside the task, on the thread that raises it, so the check and the
  // evaluation see the same page. A call made in generation 1 and answered after a reload finds
  // generation 2, and its reply is dropped.
  app->run_on_main([generation, script = window::reply_script(id, ok, value_json)] {
    if (g_host && g_host->page_generation == generation) evaluate(script);
  });
}

G_GNUC_BEGIN_IGNORE_DEPRECATIONS
void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
  if (!g_host || !g_host->view) return;
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (!jsc_value_is_string(value)) {
    log()->warn("window: a page message that is not a string was dropped");
    return;
  }
  gchar* raw = jsc_value_to_string(value);
  std::string text = raw ? raw : "";
  g_free(raw);
  auto app = g_host->app;
  auto parsed = window::parse_page_message(text);
  if (!parsed.call) {
    log()->warn("window: malformed page message: {}", parsed.call.error());
    // With a readable id the page's call is answered with an error instead of waiting for a reply
    // that would not come. Without one there is no call to answer.
    if (!parsed.id.is_null())
      post_reply(app, g_host->page_generation, parsed.id, false, json("invalid message: " + parsed.call.error()).dump());
    return;
  }
  Invocation inv;
  inv.command = parsed.call->cmd;
  inv.args = std::move(parsed.call->args);
  inv.window_label = app->context().window.label;
  // Taken from the view's current address and not from the message, so the page's own words have
  // no part in it.
  inv.local_origin = is_own_origin(webkit_web_view_get_uri(g_host->view));
  // The generation is captured now, while the calling page is still the current one. The reply
  // also keeps the App alive until the call is answered or dropped, and may be invoked off the
  // main thread because post_reply queues.
  inv.reply = std::make_shared<Reply>(
      [app, generation = g_host->page_generation, id = parsed.call->id](bool ok, std::string value_json) {
        post_reply(app, generation, id, ok, value_json);
      });
  app->ipc(std::move(inv));
}
G_GNUC_END_IGNORE_DEPRECATIONS

// --- Navigation policy ---

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  // FALSE leaves other decisions, such as those about responses, to WebKit's default handling.
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const std::string target = uri ? uri : "";
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    // about:blank and about:srcdoc are the addresses of empty and inline frames, which have no
    // origin of ours to match.
    if (is_own_origin(uri) || target == "about:blank" || target == "about:srcdoc") {
      webkit_policy_decision_use(decision);
      return TRUE;
    }
    log()->info("window: navigation to another origin refused");
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  // A new window is never opened inside the program; allowed addresses go to the desktop.
  webkit_policy_decision_ignore(decision);
  // The request has already been ignored above, so both branches only decide whether the desktop
  // is asked to open the address.
  if (window::is_allowed_open_target(target)) {
    if (Status s = window::open_target(target); !s) log()->warn("window: {}", s.error());
  } else {
    log()->info("window: new-window request refused");
  }
  return TRUE;
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer) {
  // Commit is the moment the new document replaces the old one. Counting at the finish would let
  // replies for the old page into the new one while it loads.
  if (event == WEBKIT_LOAD_COMMITTED && g_host) ++g_host->page_generation;
  if (event == WEBKIT_LOAD_FINISHED) log()->info("window: page loaded");
}

// --- Icons and tray ---

GdkPixbuf* pixbuf_from_png(std::span<const unsigned char> png) {
  // Returns a reference that the caller must release, or null when there is no image or it cannot
  // be decoded.
  if (png.empty()) return nullptr;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  if (!loader) return nullptr;
  GdkPixbuf* pixbuf = nullptr;
  if (gdk_pixbuf_loader_write(loader, png.data(), png.size(), nullptr) && gdk_pixbuf_loader_close(loader, nullptr)) {
    pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
    // The loader owns the pixbuf, so an extra reference is needed for it to survive the unref of
    // the loader below.
    if (pixbuf) g_object_ref(pixbuf);
  } else {
    gdk_pixbuf_loader_close(loader, nullptr);
  }
  g_object_unref(loader);
  return pixbuf;
}

// A tray icon needs a status-notifier host on the session bus; without a bus address we do
// not look at all, so that no bus is started on our behalf.
bool status_notifier_host_present() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  // Without an address variable, a runtime folder such as /run/user/1000 counts only if it holds
  // the socket /run/user/1000/bus.
  bool bus_known = (address && *address) || (runtime && *runtime && fs::exists(fs::path(runtime) / "bus"));
  if (!bus_known) return false;
  GError* err = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
  if (!bus) {
    g_clear_error(&err);
    return false;
  }
  // A blocking call on the main thread, limited to 1000 milliseconds. An error or a timeout is
  // treated as no host, which costs only the tray icon.
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new("(s)", "org.kde.StatusNotifierWatcher"), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 1000,
      nullptr, &err);
  g_object_unref(bus);
  if (!reply) {
    g_clear_error(&err);
    return false;
  }
  // Must be a gboolean: g_variant_get writes an int-sized value for "b", which would overrun a
  // bool.
  gboolean present = FALSE;
  g_variant_get(reply, "(b)", &present);
  g_variant_unref(reply);
  return present;
}

// The tray is optional: each failure returns early and the window works without it. What was made
// up to that point stays recorded in the host for destroy_tray.
void create_tray(WindowHost& host) {
  const auto& tray = host.app->context().tray;
  if (tray.icon_png.empty()) return;
  if (!status_notifier_host_present()) {
    log()->info("window: no status-notifier host; the tray icon is not shown");
    return;
  }
  // The indicator takes icons by name from a theme folder, so the image goes to a private one.
  gchar* dir = g_dir_make_tmp("orlo-tray-XXXXXX", nullptr);
  if (!dir) return;
  // Recorded before the image is written, so that the folder is removed at close even if the write
  // fails.
  host.tray_dir = dir;
  g_free(dir);
  // The file name without its extension must equal the icon name given to the indicator below,
  // since the theme lookup goes by that name.
  const fs::path icon = host.tray_dir / "orlo-desktop-tray.png";
  if (!g_file_set_contents(icon.c_str(), reinterpret_cast<const gchar*>(tray.icon_png.data()),
                           static_cast<gssize>(tray.icon_png.size()), nullptr))
    return;
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  host.tray = app_indicator_new(host.app->context().identifier.c_str(), "orlo-desktop-tray",
                                APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  G_GNUC_END_IGNORE_DEPRECATIONS
  app_indicator_set_icon_theme_path(host.tray, host.tray_dir.c_str());
  app_indicator_set_icon_full(host.tray, "orlo-desktop-tray", tray.tooltip.c_str());
  app_indicator_set_title(host.tray, tray.tooltip.c_str());
  // The indicator shows only with a menu; an empty one, so clicking does nothing.
  host.tray_menu = gtk_menu_new();
  // Turns the floating reference into one of our own, which destroy_tray gives back.
  g_object_ref_sink(host.tray_menu);
  app_indicator_set_menu(host.tray, GTK_MENU(host.tray_menu));
  app_indicator_set_status(host.tray, APP_INDICATOR_STATUS_ACTIVE);
}

// Copes with a tray that was built partly or not at all, and clears each field so that a repeated
// call does nothing. The indicator goes first, as it uses both the menu and the icon folder.
void destroy_tray(WindowHost& host) {
  if (host.tray) g_clear_object(&host.tray);
  if (host.tray_menu) {
    gtk_widget_destroy(host.tray_menu);
    g_object_unref(host.tray_menu);
    host.tray_menu = nullptr;
  }
  if (!host.tray_dir.empty()) {
    std::error_code ec;
    // The error code form does not throw on a failed removal; an exception must not pass through
    // the GTK signal that leads here.
    fs::remove_all(host.tray_dir, ec);
    host.tray_dir.clear();
  }
}

void on_window_destroy(GtkWidget*, gpointer) {
  if (!g_host) return;
  // Cleared first: scripts already queued for the main thread then find no view in evaluate and do
  // nothing.
  g_host->view = nullptr;
  g_host->window = nullptr;
  if (g_host->sinks) {
    // Both lists share ownership of the sinks, so they must be told to let go, or events would go
    // on being queued for a closed window.
    g_host->app->remove_event_sink(g_host->sinks.get());
    remove_channel_sink(g_host->sinks.get());
  }
  destroy_tray(*g_host);
  // Ends the gtk_main that the module's run_loop started. The host itself is not freed, as late
  // tasks may still look at it.
  gtk_main_quit();
}

}  // namespace

GtkWindow* gtk::main_window() { return g_host && g_host->window ? GTK_WINDOW(g_host->window) : nullptr; }

// Builds the window in an order that matters: scheme and bridge first, then the view that uses
// them, then the global host and the sinks, and only then the first load. A failure to register
// the bridge happens before g_host is set, so it leaves no half-open window behind.
Status gtk::start_window_host(App& app) {
  if (g_host) return fail("the window is already open");
  const auto& ctx = app.context();
  const auto& cfg = ctx.window;
  auto* host = new WindowHost{};  // lives until the process ends
  host->app = app.handle();

  WebKitWebContext* web_context = webkit_web_context_get_default();
  // Must come before the first load, which already asks for an address of this scheme.
  webkit_web_context_register_uri_scheme(web_context, kScheme, on_scheme_request, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // Connected before the handler is registered, so that no message can arrive without a listener.
  g_signal_connect(content, "script-message-received::orlo", G_CALLBACK(on_script_message), nullptr);
  if (!webkit_user_content_manager_register_script_message_handler(content, kMessageHandler)) {
    g_object_unref(content);
    delete host;
    return fail("the page bridge could not be registered");
  }
  // Runs at document start, ahead of the page's own scripts, so they can rely on what it sets up.
  // It goes into the top frame only; embedded frames do not get it.
  WebKitUserScript* script = webkit_user_script_new(window::page_start_script().c_str(),
                                                    WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);

  // The context and the content manager can be set only while the view is constructed, hence
  // g_object_new with properties.
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context,
                                            "user-content-manager", content, nullptr));
  g_object_unref(content);
  host->view = WEBKIT_WEB_VIEW(view);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  host->window = window;
  gtk_window_set_title(GTK_WINDOW(window), cfg.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), cfg.width, cfg.height);
  // Zero means no minimum; the hint is set when at least one of the two sizes is given.
  if (cfg.min_width > 0 || cfg.min_height > 0) {
    GdkGeometry hints{};
    hints.min_width = cfg.min_width;
    hints.min_height = cfg.min_height;
    gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  if (GdkPixbuf* icon = pixbuf_from_png(ctx.window_icon_png)) {
    gtk_window_set_icon(GTK_WINDOW(window), icon);
    // The window keeps its own reference to the icon.
    g_object_unref(icon);
  }
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(on_window_destroy), nullptr);

  // From here the callbacks see the host. It must be set before the load below, because
  // on_scheme_request serves nothing without it.
  g_host = host;
  host->sinks = std::make_shared<WindowSinks>(app);
  app.add_event_sink(host->sinks);
  add_channel_sink(host->sinks);

  const std::string start = std::string(kOrigin) + "/" + (cfg.url.empty() ? "index.html" : cfg.url);
  webkit_web_view_load_uri(host->view, start.c_str());
  gtk_widget_show_all(window);
  gtk_window_present(GTK_WINDOW(window));
  // Last, because looking for a tray host can block on the session bus; by now the window has
  // already been shown.
  create_tray(*host);
  log()->info("window: opened {}", start);
  return {};
}

}  // namespace orlo::shell
