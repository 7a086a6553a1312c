// The floor of the cold-start figure: a bare WebKitGTK window of the application's size that
// loads one static page from a custom scheme, started and driven by WebKitWebDriver exactly as
// the application is (`--automation`). The page is plain HTML of about `--page-kb` kilobytes
// (rows of text in a two-column layout), its root marked data-testid="app-root" like the
// interface's, so the bench waits for the same things in both.
//
// Build: c++ -O2 webkit_floor.cpp $(pkg-config --cflags --libs webkit2gtk-4.1) (e2e/run-bench.sh).
#include <gtk/gtk.h>
#include <glob.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

struct Floor {
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  std::string page;
};

std::string static_page(size_t bytes) {
  std::string html =
      "<!doctype html><html lang=\"en\"><head><meta charset=\"UTF-8\"><title>floor</title><style>"
      "html,body{margin:0;background:#faf9f5;font:14px system-ui,sans-serif;color:#3d3929}"
      "#root{display:flex;height:100vh}nav{width:260px;overflow:hidden;border-right:1px solid #e5e2d9}"
      "main{flex:1;overflow:hidden;padding:16px}.row{padding:6px 12px;border-bottom:1px solid #eee}"
      "</style></head><body><div id=\"root\" data-testid=\"app-root\"><nav>";
  for (int i = 0; i < 40; ++i) html += "<div class=\"row\">Conversation " + std::to_string(i + 1) + "</div>";
  html += "</nav><main>";
  for (int i = 0; html.size() + 32 < bytes; ++i)
    html += "<p class=\"row\">Paragraph " + std::to_string(i) +
            ": a line of static text standing in for the interface's content, long enough to wrap "
            "on a narrow window and to give the page a realistic amount of layout work.</p>";
  html += "</main></div></body></html>";
  return html;
}

void on_request(WebKitURISchemeRequest* req, gpointer data) {
  auto* f = static_cast<Floor*>(data);
  GBytes* bytes = g_bytes_new_static(f->page.data(), f->page.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  webkit_uri_scheme_request_finish(req, stream, static_cast<gint64>(f->page.size()), "text/html");
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

WebKitWebView* on_create_view(WebKitAutomationSession*, gpointer data) { return static_cast<Floor*>(data)->view; }

void on_automation(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "webkit-floor");
  webkit_application_info_set_version(info, 0, 0, 1);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_view), data);
}

}  // namespace

int main(int argc, char** argv) {
  bool automation = false;
  size_t kb = 512;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--automation") == 0) automation = true;
    if (std::strncmp(argv[i], "--page-kb=", 10) == 0) kb = std::strtoul(argv[i] + 10, nullptr, 10);
  }
  // The painter the application picks on a machine without a GPU render node, so that the floor
  // is drawn the same way.
  glob_t nodes{};
  const bool gpu = glob("/dev/dri/renderD*", 0, nullptr, &nodes) == 0 && access(nodes.gl_pathv[0], R_OK | W_OK) == 0;
  globfree(&nodes);
  if (!gpu) setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", 0);
  gtk_init(nullptr, nullptr);
  Floor f;
  f.page = static_page(kb * 1024);
  WebKitWebContext* ctx = webkit_web_context_new();
  webkit_web_context_register_uri_scheme(ctx, "floor", on_request, &f, nullptr);
  if (automation) {
    webkit_web_context_set_automation_allowed(ctx, TRUE);
    g_signal_connect(ctx, "automation-started", G_CALLBACK(on_automation), &f);
  }
  f.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", ctx, "is-controlled-by-automation",
                                        automation ? TRUE : FALSE, nullptr));
  f.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(f.window), 1200, 800);
  gtk_container_add(GTK_CONTAINER(f.window), GTK_WIDGET(f.view));
  g_signal_connect(f.window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  webkit_web_view_load_uri(f.view, "floor://localhost/index.html");
  gtk_widget_show_all(f.window);
  gtk_main();
  return 0;
}
