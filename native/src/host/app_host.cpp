#include "host/app_host.h"

#include <gtk/gtk.h>
#include <gdk/gdkx.h>
#include <glib-unix.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <map>
#include <random>
#include <string_view>

#include "app/process_setup.h"
#include "app/window_commands.h"
#include "exec/spawn.h"
#include "host/bulk_message.h"
#include "host/bulk_scheme.h"
#include "host/logic/bulk_call.h"
#include "computer_use/gtk/border_windows.h"
#include "computer_use/x11/backend.h"
#include "host/logic/page_keys.h"
#include "host/logic/updater.h"
#include "host/page_api_js.h"
#include "host/services.h"
#include "host/tray.h"

namespace tarvolen {

namespace {

constexpr const char* kScheme = "tarvolen";
constexpr const char* kOrigin = "tarvolen://localhost";

uint64_t os_random_u64() {
  std::random_device rd;  // /dev/urandom on Linux
  uint64_t v = (static_cast<uint64_t>(rd()) << 32) | rd();
  return v;
}

std::string random_key() {
  static const char* hex = "0123456789abcdef";
  std::string k;
  for (int i = 0; i < 4; ++i) {
    uint64_t v = os_random_u64();
    for (int j = 0; j < 16; ++j) {
      k += hex[v & 15];
      v >>= 4;
    }
  }
  return k;
}

std::string replace_all(std::string s, const std::string& from, const std::string& to) {
  for (size_t p = s.find(from); p != std::string::npos; p = s.find(from, p + to.size()))
    s.replace(p, from.size(), to);
  return s;
}

bool starts_with(const std::string& s, const std::string& p) { return s.rfind(p, 0) == 0; }

class Host;

// Three round buttons (close, minimise, zoom) at the configured offset from the window's
// top-left corner, drawn over the page.
GtkWidget* window_buttons(GtkWindow* window, const WindowConfig& cfg) {
  static bool styled = false;
  if (!styled) {
    styled = true;
    GtkCssProvider* css = gtk_css_provider_new();
    gtk_css_provider_load_from_data(css,
        ".tv-winbtn { min-width: 12px; min-height: 12px; padding: 0; margin: 0 4px 0 0;"
        " border-radius: 50%; border: 1px solid rgba(0,0,0,0.12); box-shadow: none;"
        " background-image: none; }"
        ".tv-close { background-color: #ff5f57; } .tv-min { background-color: #febc2e; }"
        ".tv-zoom { background-color: #28c840; }"
        ".tv-winbtn:hover { opacity: 0.8; }", -1, nullptr);
    gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(css),
                                              GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(css);
  }
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
  gtk_widget_set_halign(box, GTK_ALIGN_START);
  gtk_widget_set_valign(box, GTK_ALIGN_START);
  // The offset names the buttons' centre line; the buttons are 14 px tall with borders.
  gtk_widget_set_margin_start(box, static_cast<int>(cfg.traffic_light_x));
  gtk_widget_set_margin_top(box, static_cast<int>(cfg.traffic_light_y) - 7);
  struct Spec {
    const char* cls;
    const char* tip;
    void (*act)(GtkWindow*);
  } specs[] = {
      {"tv-close", "Close", [](GtkWindow* w) { gtk_window_close(w); }},
      {"tv-min", "Minimize", [](GtkWindow* w) { gtk_window_iconify(w); }},
      {"tv-zoom", "Zoom", [](GtkWindow* w) {
         if (gtk_window_is_maximized(w)) gtk_window_unmaximize(w);
         else gtk_window_maximize(w);
       }},
  };
  for (const auto& sp : specs) {
    GtkWidget* b = gtk_button_new();
    gtk_widget_set_can_focus(b, FALSE);
    gtk_widget_set_tooltip_text(b, sp.tip);
    GtkStyleContext* sc = gtk_widget_get_style_context(b);
    gtk_style_context_add_class(sc, "tv-winbtn");
    gtk_style_context_add_class(sc, sp.cls);
    g_object_set_data(G_OBJECT(b), "tv-window", window);
    g_signal_connect(b, "clicked", G_CALLBACK(+[](GtkButton* btn, gpointer act) {
                       auto* w = static_cast<GtkWindow*>(g_object_get_data(G_OBJECT(btn), "tv-window"));
                       reinterpret_cast<void (*)(GtkWindow*)>(act)(w);
                     }),
                     reinterpret_cast<gpointer>(sp.act));
    gtk_box_pack_start(GTK_BOX(box), b, FALSE, FALSE, 0);
  }
  return box;
}

struct WindowEntry : HostWindow {
  WebKitUserContentManager* ucm = nullptr;
  PageKeys keys;  // the keys of the document shown and of the one on its way
  Host* host = nullptr;
};

class Host : public HostServices, public HostAccess {
 public:
  Host(std::shared_ptr<const AppContext> ctx, HostOptions opts)
      : ctx_(std::move(ctx)), opts_(opts), core_(ctx_, this, [this](CommandTable& t) { add_window_commands(t); }) {
    cu::install_x11_screen_backend(core_);
    cu::install_border_windows(core_, *this);
  }

  int run(int argc, char** argv);

  // HostServices
  void show_main_window() override;
  void hide_main_window() override;
  void request_exit(int code) override;
  void set_tray_menu(const std::vector<TrayMenuItem>& items) override;
  void set_tray_title_and_tooltip(const std::string& title, const std::string& tooltip) override;

  // HostAccess
  HostWindow* find_window(const std::string& label) override;
  EventBus& events() override { return core_.events(); }
  const AppContext& context() const override { return *ctx_; }
  void request_restart() override;
  HostWindow* open_window(const WindowConfig& cfg) override;
  void close_window(const std::string& label) override;

  bool restart_requested() const { return restart_; }

 private:
  static void on_activate(GtkApplication*, gpointer self);
  static void on_scheme_request(WebKitURISchemeRequest* req, gpointer self);
  static gboolean on_message(WebKitUserContentManager*, JSCValue* value,
                             WebKitScriptMessageReply* reply, gpointer entry);
  static gboolean on_navigation_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                       WebKitPolicyDecisionType type, gpointer entry);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer entry);
  static gboolean on_user_message(WebKitWebView* view, WebKitUserMessage* message, gpointer entry);
  static gboolean on_ping(WebKitUserContentManager*, JSCValue* value,
                          WebKitScriptMessageReply* reply, gpointer);
  static WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer self);
  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* s, gpointer self);
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_signal(gpointer self);

  void add_window_commands(CommandTable& t);
  void create_web_context();
  WindowEntry* create_window(const WindowConfig& cfg);
  void install_page_script(WindowEntry& e);
  std::optional<BulkCaller> bulk_caller(WebKitWebView* view);
  void deliver_events();
  void exit_now(int code);
  bool build_tray();
  void on_main_thread(const std::function<void()>& f);

  std::shared_ptr<const AppContext> ctx_;
  HostOptions opts_;
  Core core_;
  GtkApplication* app_ = nullptr;
  WebKitWebContext* web_ctx_ = nullptr;
  std::map<std::string, std::unique_ptr<WindowEntry>> windows_;
  std::unique_ptr<StatusNotifierTray> tray_;
  bool started_ = false;
  bool exiting_ = false;
  bool restart_ = false;
  int exit_code_ = 0;
  std::string os_json_;
  EventQueue outgoing_;
};

void Host::install_page_script(WindowEntry& e) {
  const std::string key = random_key();
  e.keys.issued(key);
  std::string src = kPageApiJs;
  src = replace_all(src, "@KEY@", key);
  src = replace_all(src, "@LABEL@", json(e.label).dump());
  src = replace_all(src, "@OS@", os_json_);
  src = replace_all(src, "@MAX_JSON_DEPTH@", std::to_string(kMaxJsonDepth));
  const char* allow[] = {"tarvolen://localhost/*", nullptr};
  WebKitUserScript* script =
      webkit_user_script_new(src.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_remove_all_scripts(e.ucm);
  webkit_user_content_manager_add_script(e.ucm, script);
  webkit_user_script_unref(script);
}

void Host::on_scheme_request(WebKitURISchemeRequest* req, gpointer self_ptr) {
  auto* self = static_cast<Host*>(self_ptr);
  std::string uri = webkit_uri_scheme_request_get_uri(req);
  std::string prefix = std::string(kOrigin);
  std::string rest;
  if (starts_with(uri, prefix) && (uri.size() == prefix.size() || std::strchr("/?#", uri[prefix.size()]))) {
    rest = uri.substr(prefix.size());
  } else {
    GError* err = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "unknown origin");
    webkit_uri_scheme_request_finish_error(req, err);
    g_error_free(err);
    return;
  }
  if (rest.substr(0, rest.find_first_of("?#")) == kBulkCallPath) {
    serve_bulk_call(req, self->bulk_caller(webkit_uri_scheme_request_get_web_view(req)), kOrigin,
                    self->core_.dispatcher());
    return;
  }
  const AppConfig& config = self->ctx_->config;
  AssetResponse r =
      answer_asset_request(self->ctx_->assets, rest, {config.csp, config.widget_frame_csp}, os_random_u64);
  auto* body = new std::string(std::move(r.body));
  GBytes* bytes = g_bytes_new_with_free_func(body->data(), body->size(),
                                             [](gpointer p) { delete static_cast<std::string*>(p); }, body);
  if (r.csp.empty())
    finish_scheme_request(req, r.status, r.content_type.c_str(), bytes);
  else
    finish_scheme_request(req, r.status, r.content_type.c_str(), bytes, {{"Content-Security-Policy", r.csp.c_str()}});
  g_bytes_unref(bytes);
}

// The window whose page made a bulk call, while it shows the application's own origin.
std::optional<BulkCaller> Host::bulk_caller(WebKitWebView* view) {
  for (auto& [label, e] : windows_) {
    if (e->view != view) continue;
    const char* current = webkit_web_view_get_uri(view);
    if (!current || !starts_with(current, std::string(kOrigin) + "/")) return std::nullopt;
    return BulkCaller{&e->keys, label};
  }
  return std::nullopt;
}

void reply_json(WebKitScriptMessageReply* reply, JSCContext* jsc, const json& v) {
  std::string text = v.dump(-1, ' ', false, json::error_handler_t::replace);
  JSCValue* s = jsc_value_new_string(jsc, text.c_str());
  webkit_script_message_reply_return_value(reply, s);
  g_object_unref(s);
}

gboolean Host::on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                          gpointer entry_ptr) {
  auto* e = static_cast<WindowEntry*>(entry_ptr);
  Host* self = e->host;
  JSCContext* jsc = jsc_value_get_context(value);
  const char* current = webkit_web_view_get_uri(e->view);
  // Only the application's own pages, carrying the key of the page now shown, may call. The
  // page API posts the call as its JSON text, which crosses as it is; anything else posted
  // is read as the JSON it would stringify to.
  char* raw = jsc_value_is_string(value) ? jsc_value_to_string(value) : jsc_value_to_json(value, 0);
  json msg;
  std::string too_deep;
  try {
    // Depth-limited like every JSON taken from outside: answers and events are serialised
    // recursively.
    if (raw) msg = Payload::parse(raw).value;
  } catch (const JsonTooDeep& e) {
    too_deep = e.what();
  } catch (...) {
  }
  g_free(raw);
  auto refuse = [&](const std::string& error) { reply_json(reply, jsc, {{"err", error}}); };
  if (!too_deep.empty()) {
    refuse(too_deep);
    return TRUE;
  }
  bool own_origin = current && starts_with(current, std::string(kOrigin) + "/");
  if (!own_origin || !msg.is_object() || !msg.contains("key") || !msg["key"].is_string() ||
      !e->keys.accepts(msg["key"].get<std::string>()) ||
      !msg.contains("cmd") || !msg["cmd"].is_string()) {
    refuse("call refused: not an application page");
    return TRUE;
  }
  std::string cmd = msg["cmd"].get<std::string>();
  json args = msg.contains("args") ? std::move(msg["args"]) : json::object();
  Payload payload = Payload::from_json(std::move(args));
  webkit_script_message_reply_ref(reply);
  g_object_ref(jsc);
  self->core_.dispatcher().dispatch(cmd, std::move(payload), e->label, [reply, jsc](Answer a) {
    // The answer moves into the reply: a large one is not copied first.
    json out = json::object();
    if (a.ok)
      out["ok"] = std::move(a.value);
    else
      out["err"] = std::move(a.error);
    reply_json(reply, jsc, out);
    webkit_script_message_reply_unref(reply);
    g_object_unref(jsc);
  });
  return TRUE;
}

// A navigation of the window to one of the application's pages (a reload included) gives the
// next document a fresh key before its request goes out. Only navigations count: a script
// fetching the page's HTML leaves the keys as they are. A navigation elsewhere in the
// application's origin keeps the script, and so the key, of the document shown.
gboolean Host::on_navigation_policy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                    gpointer entry_ptr) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  auto* e = static_cast<WindowEntry*>(entry_ptr);
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  const char* current = webkit_web_view_get_uri(view);
  if (!uri || !current) return FALSE;
  auto document = [](std::string_view u) { return u.substr(0, u.find('#')); };
  if (document(uri) == document(current) && starts_with(uri, std::string(kOrigin) + "/"))
    e->host->install_page_script(*e);
  return FALSE;  // the decision itself is the other handlers' (or the default one)
}

gboolean Host::on_user_message(WebKitWebView* view, WebKitUserMessage* message, gpointer entry_ptr) {
  Host* self = static_cast<WindowEntry*>(entry_ptr)->host;
  return serve_bulk_message(message, self->bulk_caller(view), self->core_.dispatcher());
}

void Host::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer entry_ptr) {
  if (event == WEBKIT_LOAD_COMMITTED) static_cast<WindowEntry*>(entry_ptr)->keys.committed();
}

gboolean Host::on_ping(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer) {
  webkit_script_message_reply_return_value(reply, value);
  return TRUE;
}

void Host::deliver_events() {
  const std::vector<EventQueue::Pending> events = outgoing_.take();
  for (auto& [label, e] : windows_) {
    const std::string js = page_delivery_script(events, label);
    if (js.empty()) continue;
    webkit_web_view_evaluate_javascript(e->view, js.c_str(), static_cast<gssize>(js.size()), nullptr,
                                        nullptr, nullptr, nullptr, nullptr);
  }
}

void Host::add_window_commands(CommandTable& t) {
  register_dialog_commands(t, *this);
  register_notification_commands(t, *this);
  register_clipboard_commands(t, *this);
  register_opener_commands(t, *this);
  register_shell_commands(t, *this);
  register_process_commands(t, *this);
  register_global_shortcut_commands(t, *this);
  register_window_commands(t, *this);
  register_updater_commands(t, std::make_shared<Updater>(updater_options_for(*ctx_)));
}

HostWindow* Host::find_window(const std::string& label) {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second.get();
}

void Host::create_web_context() {
  std::string data = core_.data_dir().empty() ? "." : core_.data_dir();
  std::string base = (std::filesystem::path(data) / "webview").string();
  std::string cache = (std::filesystem::path(data) / "webview-cache").string();
  g_mkdir_with_parents(base.c_str(), 0700);
  g_mkdir_with_parents(cache.c_str(), 0700);
  WebKitWebsiteDataManager* dm = webkit_website_data_manager_new(
      "base-data-directory", base.c_str(), "base-cache-directory", cache.c_str(), nullptr);
  web_ctx_ = webkit_web_context_new_with_website_data_manager(dm);
  g_object_unref(dm);

  WebKitSecurityManager* sec = webkit_web_context_get_security_manager(web_ctx_);
  webkit_security_manager_register_uri_scheme_as_secure(sec, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(sec, kScheme);
  webkit_web_context_register_uri_scheme(web_ctx_, kScheme, on_scheme_request, this, nullptr);
  // The page extension, built beside the program: bulk data crosses as shared files. Without
  // it the page API falls back to the scheme's bulk endpoint.
  const std::string extensions = exec::executable_directory() + "/web-extensions";
  webkit_web_context_set_web_extensions_directory(web_ctx_, extensions.c_str());

  if (opts_.automation) {
    webkit_web_context_set_automation_allowed(web_ctx_, TRUE);
    g_signal_connect(web_ctx_, "automation-started", G_CALLBACK(on_automation_started), this);
  }
}

WebKitWebView* Host::on_automation_create_view(WebKitAutomationSession*, gpointer self_ptr) {
  auto* self = static_cast<Host*>(self_ptr);
  auto it = self->windows_.find("main");
  return it == self->windows_.end() ? nullptr : it->second->view;
}

void Host::on_automation_started(WebKitWebContext*, WebKitAutomationSession* s, gpointer self) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "tarvolen");
  webkit_application_info_set_version(info, 0, 1, 2);
  webkit_automation_session_set_application_info(s, info);
  webkit_application_info_unref(info);
  g_signal_connect(s, "create-web-view", G_CALLBACK(on_automation_create_view), self);
}

// Every close request of every window (its close button, the window manager, a
// programmatic close) is refused; the interface decides what closing means.
gboolean Host::on_delete(GtkWidget*, GdkEvent*, gpointer self_ptr) {
  try {
    static_cast<Host*>(self_ptr)->core_.events().emit("close-requested", nullptr);
  } catch (...) {
    // The close stays refused even when the event cannot go out.
  }
  return TRUE;
}

WindowEntry* Host::create_window(const WindowConfig& cfg) {
  auto e = std::make_unique<WindowEntry>();
  e->label = cfg.label;
  e->host = this;
  e->ucm = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(e->ucm, "tarvolen", nullptr);
  g_signal_connect(e->ucm, "script-message-with-reply-received::tarvolen", G_CALLBACK(on_message), e.get());
  if (opts_.automation) {
    webkit_user_content_manager_register_script_message_handler_with_reply(e->ucm, "tarvolenPing", nullptr);
    g_signal_connect(e->ucm, "script-message-with-reply-received::tarvolenPing", G_CALLBACK(on_ping), nullptr);
  }

  e->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_ctx_, "user-content-manager",
                                         e->ucm, "is-controlled-by-automation", opts_.automation ? TRUE : FALSE,
                                         nullptr));
  WebKitSettings* s = webkit_web_view_get_settings(e->view);
  webkit_settings_set_enable_javascript(s, cfg.javascript);
  webkit_settings_set_javascript_can_access_clipboard(s, FALSE);
  webkit_settings_set_enable_developer_extras(s, opts_.automation);
  webkit_settings_set_zoom_text_only(s, FALSE);
  install_page_script(*e);
  g_signal_connect(e->view, "decide-policy", G_CALLBACK(on_navigation_policy), e.get());
  g_signal_connect(e->view, "load-changed", G_CALLBACK(on_load_changed), e.get());
  g_signal_connect(e->view, "user-message-received", G_CALLBACK(on_user_message), e.get());

  GtkWidget* win = gtk_application_window_new(app_);
  e->window = GTK_WINDOW(win);
  gtk_window_set_title(e->window, cfg.title.c_str());
  gtk_window_set_default_size(e->window, static_cast<int>(cfg.width), static_cast<int>(cfg.height));
  GdkGeometry geo{};
  geo.min_width = static_cast<int>(cfg.min_width);
  geo.min_height = static_cast<int>(cfg.min_height);
  gtk_window_set_geometry_hints(e->window, nullptr, &geo, GDK_HINT_MIN_SIZE);
  gtk_window_set_resizable(e->window, cfg.resizable);
  gtk_window_set_decorated(e->window, cfg.decorations);
  if (cfg.center) gtk_window_set_position(e->window, GTK_WIN_POS_CENTER);
  gtk_window_set_accept_focus(e->window, cfg.focusable);
  gtk_window_set_keep_above(e->window, cfg.always_on_top);
  if (cfg.decorations && cfg.title_bar_style == TitleBarStyle::Overlay) {
    // The page extends under the title bar: no system title bar, and our own window
    // buttons laid over the page's top-left corner.
    GtkWidget* empty_titlebar = gtk_event_box_new();
    gtk_widget_set_size_request(empty_titlebar, -1, 0);
    gtk_window_set_titlebar(e->window, empty_titlebar);
    GtkWidget* overlay = gtk_overlay_new();
    gtk_container_add(GTK_CONTAINER(overlay), GTK_WIDGET(e->view));
    gtk_overlay_add_overlay(GTK_OVERLAY(overlay), window_buttons(e->window, cfg));
    gtk_container_add(GTK_CONTAINER(win), overlay);
  } else {
    gtk_container_add(GTK_CONTAINER(win), GTK_WIDGET(e->view));
  }
  g_signal_connect(win, "delete-event", G_CALLBACK(on_delete), this);

  std::string url = std::string(kOrigin) + "/" + cfg.url;
  webkit_web_view_load_uri(e->view, url.c_str());
  if (cfg.visible) gtk_widget_show_all(win);
  if (cfg.focus) gtk_widget_grab_focus(GTK_WIDGET(e->view));
  WindowEntry* raw = e.get();
  windows_[cfg.label] = std::move(e);
  attach_window_services(*this, *raw);
  return raw;
}

HostWindow* Host::open_window(const WindowConfig& cfg) {
  if (windows_.count(cfg.label) || !web_ctx_) return nullptr;
  WindowConfig hidden = cfg;
  hidden.visible = false;
  return create_window(hidden);
}

void Host::close_window(const std::string& label) {
  auto it = windows_.find(label);
  if (it == windows_.end()) return;
  WindowEntry* e = it->second.release();
  windows_.erase(it);
  gtk_widget_hide(GTK_WIDGET(e->window));
  g_signal_handlers_disconnect_by_data(e->ucm, e);
  // Destroyed from the main loop: the request may come from this window's own page.
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer p) -> gboolean {
        auto* entry = static_cast<WindowEntry*>(p);
        gtk_widget_destroy(GTK_WIDGET(entry->window));
        delete entry;
        return G_SOURCE_REMOVE;
      },
      e, nullptr);
}

void Host::show_main_window() {
  // Linux has no application-wide hiding to undo: showing the window is all there is.
  auto it = windows_.find("main");
  if (it == windows_.end()) return;
  GtkWindow* w = it->second->window;
  gtk_widget_show(GTK_WIDGET(w));
  gtk_window_deiconify(w);
  // A real timestamp: window managers refuse focus to a request that carries none.
  guint32 when = GDK_CURRENT_TIME;
  GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(w));
  if (gw && GDK_IS_X11_WINDOW(gw)) when = gdk_x11_get_server_time(gw);
  gtk_window_present_with_time(w, when);
}

void Host::hide_main_window() {
  auto it = windows_.find("main");
  if (it != windows_.end()) gtk_widget_hide(GTK_WIDGET(it->second->window));
}

void Host::exit_now(int code) {
  if (exiting_) return;
  exiting_ = true;
  exit_code_ = code;
  core_.on_exit();  // exit requested: MCP children are killed before anything else goes
  for (auto& [_, e] : windows_) gtk_widget_destroy(GTK_WIDGET(e->window));
  windows_.clear();
  tray_.reset();
  if (app_) g_application_quit(G_APPLICATION(app_));
}

// Later, from the main loop: the request may come from inside a window's own signal (a
// command of its page, its close button), which must not destroy that window under it.
void Host::request_exit(int code) {
  if (!app_) {
    // No event loop to take the request: the same clean-up, then leave at once.
    exit_now(code);
    std::fflush(nullptr);
    std::_Exit(code);
  }
  struct Request {
    Host* host;
    int code;
  };
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer p) -> gboolean {
        auto* r = static_cast<Request*>(p);
        r->host->exit_now(r->code);
        return G_SOURCE_REMOVE;
      },
      new Request{this, code}, [](gpointer p) { delete static_cast<Request*>(p); });
}

void Host::request_restart() {
  restart_ = true;
  request_exit(0);
}

gboolean Host::on_signal(gpointer self) {
  static_cast<Host*>(self)->request_exit(0);
  return G_SOURCE_CONTINUE;
}

void Host::on_activate(GtkApplication*, gpointer self_ptr) {
  auto* self = static_cast<Host*>(self_ptr);
  if (self->started_) {
    // A second launch, or the launcher activating us again: the reopen event.
    self->show_main_window();
    return;
  }
  self->started_ = true;
  // The setup step: data directory, secret store and notice database (a store that fails
  // is logged and left out), then the tray, whose failure alone stops the program.
  self->core_.setup();
  self->create_web_context();
  for (const auto& w : self->ctx_->config.windows)
    if (w.create) self->create_window(w);
  if (!self->build_tray()) self->exit_now(1);
}

bool Host::build_tray() {
  if (ctx_->default_icon_rgba.empty()) {
    std::cerr << "failed to set up the application: a default window icon must be configured" << std::endl;
    return false;
  }
  StatusNotifierTray::Options opts;
  opts.id = ctx_->config.identity.identifier;
  opts.title = kTrayTooltip;
  opts.icon = {32, 32, ctx_->default_icon_rgba};
  opts.tooltip = kTrayTooltip;
  opts.menu = initial_tray_menu_items();
  StatusNotifierTray::Handlers handlers;
  handlers.icon_event = [this](TrayIconEvent e) { handle_tray_icon_event(*this, e); };
  handlers.menu_event = [this](const std::string& item) { handle_tray_menu_event(*this, item); };
  try {
    tray_ = std::make_unique<StatusNotifierTray>(opts, std::move(handlers));
  } catch (const std::exception& e) {
    std::cerr << "failed to set up the application: the tray icon could not be built: " << e.what() << std::endl;
    return false;
  }
  return true;
}

// The tray lives on the main thread; a change asked for elsewhere is run there and waited for.
void Host::on_main_thread(const std::function<void()>& f) {
  if (g_main_context_is_owner(g_main_context_default())) {
    f();
    return;
  }
  await_on_main([f](std::function<void(Answer)> done) {
    f();
    done(Answer::value_of(nullptr));
  });
}

void Host::set_tray_menu(const std::vector<TrayMenuItem>& items) {
  on_main_thread([this, &items] {
    if (tray_) tray_->set_menu(items);
  });
}

void Host::set_tray_title_and_tooltip(const std::string& title, const std::string& tooltip) {
  on_main_thread([this, &title, &tooltip] {
    if (!tray_) return;
    tray_->set_title(title);
    tray_->set_tooltip(tooltip);
  });
}

// Without a GPU render node the web view's GL drawing runs in a software rasteriser, which
// paints a page at about half the speed of its own CPU painter; the user's own choice stands.
void prefer_cpu_painting_without_gpu() {
  if (std::getenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING")) return;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", ec)) {
    if (entry.path().filename().string().rfind("renderD", 0) == 0 && access(entry.path().c_str(), R_OK | W_OK) == 0)
      return;
  }
  setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", 0);
}

int Host::run(int argc, char** argv) {
  prefer_cpu_painting_without_gpu();
  os_json_ = os_facts().dump(-1, ' ', true);
  core_.dispatcher().set_answer_poster([](std::function<void()> f) { run_on_main(std::move(f)); });
  core_.events().add_sink([this](const std::string& name, const json& payload, const std::string& target) {
    // Events emitted before the main loop gets to them go to each page together.
    if (outgoing_.push(name, payload, target)) run_on_main([this] { deliver_events(); });
  });

  GApplicationFlags flags = G_APPLICATION_DEFAULT_FLAGS;
  // An automated session must not hand itself over to an instance that is already running.
  if (opts_.automation) flags = static_cast<GApplicationFlags>(flags | G_APPLICATION_NON_UNIQUE);
  app_ = gtk_application_new(ctx_->config.identity.identifier.c_str(), flags);
  g_signal_connect(app_, "activate", G_CALLBACK(on_activate), this);
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) g_unix_signal_add(sig, on_signal, this);

  // GApplication parses its own options; ours were taken out already.
  int status = g_application_run(G_APPLICATION(app_), argc, argv);
  core_.on_exit();  // exit (idempotent after the exit request)
  g_object_unref(app_);
  app_ = nullptr;
  return exiting_ ? exit_code_ : status;
}

}  // namespace

const std::vector<std::string>& platform_plugin_names() {
  static const std::vector<std::string> names = {
      "dialog", "fs", "shell", "notification", "opener", "os",
      "http", "clipboard-manager", "global-shortcut", "updater", "process"};
  return names;
}

int run_app(int argc, char** argv) {
  prepare_process();
  std::setlocale(LC_ALL, "");
  HostOptions opts;
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--automation") == 0) opts.automation = true;
  gtk_init(nullptr, nullptr);
  // The class part of the windows' WM_CLASS: the application's name as other programs and
  // the computer-use window queries see it.
  gdk_set_program_class("Tarvolen AI");
  auto ctx = build_app_context_on_big_stack(embedded_files());
  Host host(ctx, opts);
  // Only the program name goes on: a launcher may add arguments GApplication does not know.
  char* app_argv[] = {argv[0], nullptr};
  int code = host.run(1, app_argv);
  if (host.restart_requested()) {
    // The exit path has run; the program starts again in this process, from the file the
    // program was started from (an installed update has replaced it by then).
    if (GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
      g_dbus_connection_close_sync(bus, nullptr, nullptr);  // gives up the application's bus name
      g_object_unref(bus);
    }
    std::cout.flush();
    std::cerr.flush();
    const std::string& exe = startup_executable_path();
    execv(exe.c_str(), argv);
    std::cerr << "[app] restart failed: " << exe << ": " << std::strerror(errno) << std::endl;
  }
  return code;
}

}  // namespace tarvolen
