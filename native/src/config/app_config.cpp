#include "config/app_config.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

namespace tarvolen {

std::string PackageInfo::version_text() const {
  return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
}

TitleBarStyle parse_title_bar_style(const std::string& text) {
  if (text == "transparent") return TitleBarStyle::Transparent;
  if (text == "overlay") return TitleBarStyle::Overlay;
  return TitleBarStyle::Visible;
}

static std::string join(const std::vector<std::string>& v) {
  std::string out;
  for (const auto& s : v) out += " " + s;
  return out;
}

AppConfig default_app_config() {
  AppConfig c;
  c.identity = {"塔沃AI", "0.1.2", "ai.tarvolen.desktop"};

  WindowConfig w;
  w.label = "main";
  w.create = true;
  w.url = "index.html";
  w.width = 1200;
  w.height = 800;
  w.min_width = 900;
  w.min_height = 600;
  w.center = true;
  w.title = "";
  w.title_bar_style = parse_title_bar_style("overlay");
  w.traffic_light_x = 20;
  w.traffic_light_y = 18;
  c.windows.push_back(w);

  // Same four origins, in the same order, as the widget frame's allowed sources.
  c.widget_script_origins = {"https://cdnjs.cloudflare.com", "https://cdn.jsdelivr.net",
                             "https://unpkg.com", "https://esm.sh"};
  c.asset_protocol_origins = {"https://asset.localhost", "http://asset.localhost"};
  c.csp = "default-src 'self'; script-src 'self' 'unsafe-inline'" + join(c.widget_script_origins) +
          "; connect-src 'self' https: http:; style-src 'self' 'unsafe-inline'; img-src 'self' "
          "data: blob: asset:" +
          join(c.asset_protocol_origins);
  // Widgets and previewed pages: their own inline scripts and styles, libraries and media
  // from the same origins, requests to those origins only. Only our pages may embed the
  // frame, and it never runs with the application's origin, even when embedded without
  // a sandbox attribute.
  const std::string sources = join(c.widget_script_origins);
  c.widget_frame_csp = "default-src 'none'; script-src 'unsafe-inline'" + sources +
                       "; style-src 'unsafe-inline'; img-src 'self' data: blob:" + sources +
                       "; font-src 'self' data: blob:" + sources + "; media-src 'self' data: blob:" +
                       sources + "; connect-src" + sources +
                       "; frame-ancestors 'self'; sandbox allow-scripts";

  c.shell.open = true;
  c.shell.open_pattern = R"(^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+)";

  // Where updates are announced and the key their signatures verify with. Both can be
  // replaced at build time without touching the code.
#ifdef TARVOLEN_UPDATE_ENDPOINT
  c.updater.endpoints = {TARVOLEN_UPDATE_ENDPOINT};
#else
  c.updater.endpoints = {"https://downloads.tarvolen.ai/releases/latest.json"};
#endif
#ifdef TARVOLEN_UPDATE_PUBKEY
  c.updater.pubkey = TARVOLEN_UPDATE_PUBKEY;
#else
  c.updater.pubkey =
      "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXk6IDNFMjY0QjE0QjU5RDY5OEIKUldTTGFa"
      "MjFGRXNtUHJ4V01xMEFnUjFuTGJkR2hrYmUyUlV4d0RQRnM3SWZyUGhRd1VGa1FKbVkK";
#endif
  return c;
}

PackageInfo default_package_info() {
  PackageInfo p;
  p.name = "塔沃AI";
  p.major = 0;
  p.minor = 1;
  p.patch = 2;
  p.authors = "you";
  p.description = "Tarvolen AI - AI Desktop Assistant";
  p.package_name = "tarvolen-ai";
  return p;
}

// A small rounded badge in the brand colour, drawn rather than shipped as a file.
std::vector<uint8_t> default_window_icon() {
  std::vector<uint8_t> px(32 * 32 * 4, 0);
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 32; ++x) {
      double dx = x - 15.5, dy = y - 15.5;
      double d = dx * dx + dy * dy;
      uint8_t* p = &px[(y * 32 + x) * 4];
      if (d <= 15.5 * 15.5) {
        bool eye = ((x == 11 || x == 12 || x == 19 || x == 20) && (y >= 12 && y <= 15));
        bool mouth = (y == 21 && x >= 12 && x <= 19);
        if (eye || mouth) {
          p[0] = 0xFA; p[1] = 0xF9; p[2] = 0xF5;
        } else {
          p[0] = 0xD9; p[1] = 0x77; p[2] = 0x57;
        }
        p[3] = 0xFF;
      }
    }
  }
  return px;
}

std::shared_ptr<const AppContext> build_app_context(const std::vector<EmbeddedFile>& files) {
  auto ctx = std::make_shared<AppContext>();
  ctx->config = default_app_config();
  ctx->package = default_package_info();
  ctx->default_icon_rgba = default_window_icon();
  ctx->assets = AssetTable(files);
  return ctx;
}

std::string home_directory() {
  if (const char* h = std::getenv("HOME"); h && *h) return h;
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir && *pw->pw_dir) return pw->pw_dir;
  return {};
}

std::string temp_directory() {
  if (const char* t = std::getenv("TMPDIR"); t && *t) return t;
  return "/tmp";
}

std::string data_directory(const std::string& identifier) {
  std::string home = home_directory();
  if (home.empty()) return {};
  return (std::filesystem::path(home) / "Library" / "Application Support" / identifier).string();
}

}  // namespace tarvolen
