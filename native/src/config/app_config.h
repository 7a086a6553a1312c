// The configuration compiled into the program: identity, the main window, the security
// policy of the web views, plugin settings and the package facts.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "config/assets.h"

namespace tarvolen {

struct ProductIdentity {
  std::string product_name;  // "塔沃AI"
  std::string version;       // "0.1.2"
  std::string identifier;    // reverse-domain bundle identifier, names the data directory
};

struct PackageInfo {
  std::string name;
  int major = 0, minor = 0, patch = 0;
  std::string authors;
  std::string description;
  std::string package_name;
  std::string version_text() const;
};

enum class TitleBarStyle { Visible, Transparent, Overlay };
TitleBarStyle parse_title_bar_style(const std::string& text);

struct WindowConfig {
  std::string label;
  bool create = true;
  std::string url;
  double width = 0, height = 0, min_width = 0, min_height = 0;
  bool center = true;
  bool resizable = true, maximizable = true, minimizable = true, closable = true;
  std::string title;
  TitleBarStyle title_bar_style = TitleBarStyle::Visible;
  double traffic_light_x = 0, traffic_light_y = 0;
  bool hidden_title = false;
  bool decorations = true, shadow = true, transparent = false;
  bool fullscreen = false, maximized = false, visible = true;
  bool focus = true, focusable = true;
  bool always_on_top = false, always_on_bottom = false, visible_on_all_workspaces = false;
  bool content_protected = false;
  bool accept_first_mouse = true;
  bool drag_drop_enabled = true;
  bool zoom_hotkeys_enabled = false;
  bool incognito = false;
  bool allow_link_preview = true;
  bool javascript = true;
};

struct UpdaterSettings {
  std::vector<std::string> endpoints;
  std::string pubkey;  // Base64 of a two-line minisign-style public key text
};

struct ShellSettings {
  bool open = true;
  std::string open_pattern;  // targets the shell's open operation accepts
};

struct AppConfig {
  ProductIdentity identity;
  std::vector<WindowConfig> windows;
  std::string csp;
  std::vector<std::string> widget_script_origins;
  std::string widget_frame_csp;  // the page model-written HTML runs in (kWidgetFramePage)
  std::vector<std::string> asset_protocol_origins;
  bool global_api = true;
  ShellSettings shell;
  UpdaterSettings updater;
};

struct AppContext {
  AppConfig config;
  PackageInfo package;
  std::vector<uint8_t> default_icon_rgba;  // 32 x 32 RGBA
  AssetTable assets;
};

AppConfig default_app_config();
PackageInfo default_package_info();
std::vector<uint8_t> default_window_icon();

// Built once at start-up on a thread of its own; read-only afterwards.
std::shared_ptr<const AppContext> build_app_context(const std::vector<EmbeddedFile>& files);

// "$HOME/Library/Application Support/<identifier>"; bare relative paths when HOME is unknown.
std::string data_directory(const std::string& identifier);
std::string home_directory();  // empty when it cannot be determined
std::string temp_directory();

}  // namespace tarvolen
