// What the computer tool refuses to do whatever the model asks: operate
// applications that hold secrets, a shell or the system's controls, and press
// key combinations that quit, lock, log out or switch away.

/**
 * Applications by the `bundle_id` the front-window query answers: macOS bundle
 * identifiers, and on Linux the GTK application id or the WM_CLASS class of
 * the window (both are listed where a program may present either).
 */
export const REFUSED_APPS: ReadonlySet<string> = new Set([
  // macOS
  "com.apple.keychainaccess",
  "com.apple.systempreferences",
  "com.apple.systemsettings",
  "com.apple.ActivityMonitor",
  "com.apple.DiskUtility",
  "com.apple.Terminal",
  "com.googlecode.iterm2",
  "com.microsoft.VSCodeInsiders",
  "dev.warp.Warp",
  "com.github.alacritty",
  "com.tencent.xinWeChat",
  "com.apple.MobileSMS",
  "com.apple.mail",
  "com.microsoft.Outlook",
  "com.tinyspeck.slackmacgap",
  "us.zoom.xos",
  "com.hnc.Discord",
  "com.electron.lark",
  "com.alibaba.DingTalkMac",
  "ru.keepcoder.Telegram",
  // Linux terminal emulators
  "XTerm",
  "UXTerm",
  "org.gnome.Terminal",
  "Gnome-terminal",
  "org.gnome.Console",
  "kgx",
  "konsole",
  "org.kde.konsole",
  "Xfce4-terminal",
  "org.xfce.terminal",
  "Mate-terminal",
  "Lxterminal",
  "com.gexperts.Tilix",
  "Tilix",
  "Terminator",
  "URxvt",
  "Alacritty",
  "kitty",
  // Linux keyrings and password managers
  "org.gnome.seahorse.Application",
  "Seahorse",
  "KeePassXC",
  "kwalletmanager5",
  // Linux system settings
  "org.gnome.Settings",
  "Gnome-control-center",
  "systemsettings",
  "Xfce4-settings-manager",
  // Linux system monitors
  "org.gnome.SystemMonitor",
  "Gnome-system-monitor",
  "plasma-systemmonitor",
  "Xfce4-taskmanager",
  // Linux disk tools
  "org.gnome.DiskUtility",
  "Gnome-disks",
  "GParted",
  "partitionmanager",
]);

/** Normalised combinations (see `normalizeKeyCombo`). */
export const REFUSED_KEY_COMBOS: ReadonlySet<string> = new Set([
  // macOS: quit, force quit, switch application, log out, empty the trash
  "meta+q",
  "meta+shift+q",
  "alt+meta+escape",
  "meta+tab",
  "ctrl+meta+q",
  "meta+shift+delete",
  // Linux: the system's interrupt, killing the X server, closing the window,
  // locking the screen, and the switch to a text console
  "alt+ctrl+delete",
  "alt+ctrl+backspace",
  "alt+f4",
  "meta+l",
  ...Array.from({ length: 12 }, (_, i) => `alt+ctrl+f${i + 1}`),
]);

export const refusedAppText = (appName: string) =>
  `安全限制：不允许操控「${appName}」。该应用属于敏感类型（安全/终端/通讯），请使用其他方式完成操作。`;

export const refusedKeyText = (combo: string) =>
  `安全限制：按键组合「${combo}」被拦截。该组合可能导致系统操作（退出应用/锁屏/注销等），不允许通过 Computer Use 执行。`;

const MODIFIER_NAMES: Readonly<Record<string, string>> = {
  cmd: "meta",
  command: "meta",
  super: "meta",
  win: "meta",
  control: "ctrl",
  option: "alt",
};

// Other names the input service takes for the same keys; without these a
// refused combination could be pressed under another name.
const KEY_NAMES: Readonly<Record<string, string>> = {
  esc: "escape",
  "\u001b": "escape",
  "\u007f": "delete",
  "\b": "backspace",
  "\t": "tab",
};

/**
 * "meta+shift+q" for the key "Q" with the modifiers ["shift", "Cmd"]: the
 * modifiers lower-cased under one name each, each once, sorted, then the key.
 */
export function normalizeKeyCombo(key: string, modifiers: readonly string[] = []): string {
  const names = [...new Set(modifiers.map((m) => MODIFIER_NAMES[m.toLowerCase()] ?? m.toLowerCase()))].sort();
  const lower = key.toLowerCase();
  return [...names, KEY_NAMES[lower] ?? lower].join("+");
}
