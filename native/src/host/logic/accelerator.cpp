/*
 * Cuts a shortcut text at its plus signs and folds the parts into a modifier mask and one key
 * symbol. Parts before the last are looked up among the modifiers, the last one among the keys.
 * Both tables are spelled in lower case, so a part is lowered before it is looked up. A part that
 * fits neither role throws std::invalid_argument, so a caller never receives a half-filled result.
 */
#include "host/logic/accelerator.h"

#include <X11/keysym.h>

#include <algorithm>
#include <map>
#include <optional>
#include <stdexcept>

namespace tarvolen {

namespace {

// The lambda takes unsigned char because std::tolower is undefined for the negative values that a
// plain char can hold.
std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

const std::map<std::string, unsigned>& modifier_names() {
  static const std::map<std::string, unsigned> m = {
      {"commandorcontrol", kModControl}, {"commandorctrl", kModControl}, {"cmdorctrl", kModControl},
      {"cmdorcontrol", kModControl},     {"control", kModControl},       {"ctrl", kModControl},
      {"shift", kModShift},              {"alt", kModAlt},               {"option", kModAlt},
      {"super", kModSuper},              {"meta", kModSuper},            {"command", kModSuper},
      {"cmd", kModSuper},
  };
  return m;
}

// Names must be added in lower case or they are never found. The plus key is listed only by its
// word, since the sign itself separates the parts.
const std::map<std::string, unsigned>& key_names() {
  static const std::map<std::string, unsigned> m = {
      {".", XK_period},         {"period", XK_period},         {",", XK_comma},
      {"comma", XK_comma},      {"/", XK_slash},               {"slash", XK_slash},
      {";", XK_semicolon},      {"semicolon", XK_semicolon},   {"'", XK_apostrophe},
      {"quote", XK_apostrophe}, {"[", XK_bracketleft},         {"bracketleft", XK_bracketleft},
      {"]", XK_bracketright},   {"bracketright", XK_bracketright}, {"\\", XK_backslash},
      {"backslash", XK_backslash}, {"-", XK_minus},            {"minus", XK_minus},
      {"=", XK_equal},          {"equal", XK_equal},           {"`", XK_grave},
      {"backquote", XK_grave},  {"plus", XK_plus},             {"space", XK_space},
      {"enter", XK_Return},     {"return", XK_Return},         {"tab", XK_Tab},
      {"escape", XK_Escape},    {"esc", XK_Escape},            {"backspace", XK_BackSpace},
      {"delete", XK_Delete},    {"insert", XK_Insert},         {"home", XK_Home},
      {"end", XK_End},          {"pageup", XK_Page_Up},        {"pagedown", XK_Page_Down},
      {"up", XK_Up},            {"arrowup", XK_Up},            {"down", XK_Down},
      {"arrowdown", XK_Down},   {"left", XK_Left},             {"arrowleft", XK_Left},
      {"right", XK_Right},      {"arrowright", XK_Right},
  };
  return m;
}

std::optional<unsigned> key_symbol(std::string_view token) {
  std::string t = lower(token);
  // Letter symbols are consecutive, so "c" is XK_a + 2. "C" gives the same symbol: a capital does
  // not imply Shift.
  if (t.size() == 1 && t[0] >= 'a' && t[0] <= 'z') return XK_a + static_cast<unsigned>(t[0] - 'a');
  if (t.size() == 1 && t[0] >= '0' && t[0] <= '9') return XK_0 + static_cast<unsigned>(t[0] - '0');
  // At most two digits reach std::stoi, so it cannot overflow. A lone "f" was already taken as a
  // letter, and "f0" or "f25" falls through to the table and is not found.
  if (t.size() >= 2 && t.size() <= 3 && t[0] == 'f' && std::all_of(t.begin() + 1, t.end(), ::isdigit)) {
    int n = std::stoi(t.substr(1));
    if (n >= 1 && n <= 24) return XK_F1 + static_cast<unsigned>(n - 1);
  }
  auto it = key_names().find(t);
  if (it != key_names().end()) return it->second;
  return std::nullopt;
}

}  // namespace

Accelerator parse_accelerator(std::string_view text) {
  Accelerator acc;
  size_t start = 0;
  // "Ctrl+Shift+P" takes three rounds: the mask becomes 4, then 4 | 1 = 5, and the last part sets
  // XK_p.
  for (;;) {
    size_t plus = text.find('+', start);
    std::string_view token = text.substr(start, plus == std::string_view::npos ? std::string_view::npos : plus - start);
    // "Ctrl++" names the plus key as the last token.
    if (token.empty() && plus != std::string_view::npos && plus + 1 == text.size()) {
      // In "Ctrl++" the second round starts at 5 and finds a plus there, the last of 6 characters,
      // so that sign becomes the token and the loop ends.
      token = text.substr(plus, 1);
      plus = std::string_view::npos;
    }
    while (!token.empty() && token.front() == ' ') token.remove_prefix(1);
    while (!token.empty() && token.back() == ' ') token.remove_suffix(1);
    // Reached for an empty text, for "Ctrl+" and for a part made only of spaces.
    if (token.empty()) throw std::invalid_argument("empty part in shortcut");
    bool last = plus == std::string_view::npos;
    auto mod = modifier_names().find(lower(token));
    if (!last && mod != modifier_names().end()) {
      acc.modifiers |= mod->second;
    } else if (last) {
      if (mod != modifier_names().end()) throw std::invalid_argument("shortcut without a key");
      auto sym = key_symbol(token == "+" ? std::string_view("plus") : token);
      if (!sym) throw std::invalid_argument("unknown key `" + std::string(token) + "`");
      acc.keysym = *sym;
    } else {
      // A key is accepted only at the end, so "A+B" fails here with `A` reported as an unknown
      // modifier.
      throw std::invalid_argument("unknown modifier `" + std::string(token) + "`");
    }
    if (last) break;
    start = plus + 1;
  }
  return acc;
}

}  // namespace tarvolen
