// The in-memory stand-ins for the desktop services (dialogs, notifications, clipboard,
// opener, shell, process, global shortcuts, windows, file drops, updater), installed into
// the fake platform of "./fake" as default command handlers. Tests drive them through
// `fake.desktop`: queue dialog answers, read what was opened or notified, press a
// registered shortcut, drop files on the window, offer an update.

import type { InvokeArgs } from "./bridge";
import type { DialogFilter, NotificationOptions } from "./index";
import { DRAG_EVENTS } from "./dragDrop";
import { SHORTCUT_EVENT, type ShortcutState } from "./globalShortcut";
import { DOWNLOAD_EVENT } from "./updater";
import { FOCUS_EVENT } from "./windowOps";

type Handler = (args: InvokeArgs) => unknown;

export interface FakeDialogRequest {
  kind: "open" | "save" | "message";
  args: InvokeArgs & { filters?: DialogFilter[] };
}

export interface FakeOpened {
  how: "url" | "path" | "reveal" | "shell";
  target: string | string[];
}

export interface FakeUpdateOffer {
  version: string;
  body?: string | null;
  date?: string | null;
  /** Package size in bytes: the download reports it in chunks of at most 1,000. */
  size?: number;
}

export interface FakeDesktop {
  /** Answers for the next dialogs, first one first; a dialog with none left answers null (cancelled). */
  readonly dialogAnswers: (string | string[] | null)[];
  readonly dialogRequests: readonly FakeDialogRequest[];
  /** What the clipboard holds. */
  clipboardText: string;
  readonly notifications: readonly NotificationOptions[];
  readonly opened: readonly FakeOpened[];
  /** Shortcuts registered now. */
  readonly shortcuts: ReadonlySet<string>;
  /** Presses and releases a registered shortcut; false when it is not registered. */
  pressShortcut(shortcut: string, states?: ShortcutState[]): boolean;
  /** Whether the window has the focus; `setFocused` also sends the focus event. */
  readonly focused: boolean;
  setFocused(focused: boolean): void;
  /** Drags files over the window and drops them (enter, over, drop). */
  dropFiles(paths: string[], position?: { x: number; y: number }): void;
  /** Drags files over the window and away again (enter, leave). */
  dragAway(paths: string[]): void;
  /** What the next update checks find; null for none. */
  offerUpdate(offer: FakeUpdateOffer | null): void;
  readonly installedVersions: readonly string[];
  /** The codes of "exit" calls, and how many restarts were asked for. */
  readonly exitCodes: readonly number[];
  readonly restarts: number;
}

const SHELL_OPEN = /^((mailto:\w+)|(tel:\w+)|(https?:\/\/\w+)).+/;
const OPENER_URL = /^(mailto:|tel:|https?:\/\/)/i;

export function createFakeDesktop(
  register: (cmd: string, handler: Handler) => void,
  deliver: (event: string, payload?: unknown) => number,
  appVersion: string,
): FakeDesktop {
  const dialogAnswers: (string | string[] | null)[] = [];
  const dialogRequests: FakeDialogRequest[] = [];
  const notifications: NotificationOptions[] = [];
  const opened: FakeOpened[] = [];
  const shortcuts = new Set<string>();
  const installedVersions: string[] = [];
  const exitCodes: number[] = [];
  let offer: FakeUpdateOffer | null = null;
  let nextUpdateId = 1;
  const pending = new Map<number, { offer: FakeUpdateOffer; downloaded: boolean }>();

  const dialog = (kind: FakeDialogRequest["kind"]) => (args: InvokeArgs) => {
    dialogRequests.push({ kind, args });
    const answer = dialogAnswers.length > 0 ? dialogAnswers.shift()! : null;
    return kind === "message" ? null : answer;
  };
  register("plugin:dialog|open", dialog("open"));
  register("plugin:dialog|save", dialog("save"));
  register("plugin:dialog|message", dialog("message"));

  register("plugin:notification|is_permission_granted", () => true);
  register("plugin:notification|request_permission", () => "granted");
  register("plugin:notification|notify", (args) => {
    notifications.push(args as unknown as NotificationOptions);
    return null;
  });

  register("plugin:clipboard-manager|read_text", () => desktop.clipboardText);
  register("plugin:clipboard-manager|write_text", ({ text }) => {
    desktop.clipboardText = String(text);
    return null;
  });

  const withText = (args: InvokeArgs) => (typeof args.with === "string" ? ` with ${args.with}` : "");
  register("plugin:opener|open_url", (args) => {
    const url = String(args.url);
    if (args.with !== undefined || !OPENER_URL.test(url)) throw `Not allowed to open url ${url}${withText(args)}`;
    opened.push({ how: "url", target: url });
    return null;
  });
  register("plugin:opener|open_path", (args) => {
    const path = String(args.path);
    if (args.with !== undefined || !path.startsWith("/")) throw `Not allowed to open path ${path}${withText(args)}`;
    opened.push({ how: "path", target: path });
    return null;
  });
  register("plugin:opener|reveal_item_in_dir", ({ paths }) => {
    opened.push({ how: "reveal", target: paths as string[] });
    return null;
  });

  register("plugin:shell|open", (args) => {
    const target = String(args.path);
    if (typeof args.with === "string") throw `program not allowed on the configured shell scope: ${args.with}`;
    if (!SHELL_OPEN.test(target)) throw `target not allowed on the configured shell open scope: ${target}`;
    opened.push({ how: "shell", target });
    return null;
  });
  for (const cmd of ["execute", "spawn"])
    register(`plugin:shell|${cmd}`, ({ program }) => {
      throw `program not allowed on the configured shell scope: ${String(program)}`;
    });

  register("plugin:process|exit", ({ code }) => {
    exitCodes.push(typeof code === "number" ? code : 0);
    return null;
  });
  register("plugin:process|restart", () => {
    desktop.restarts += 1;
    return null;
  });

  register("plugin:global-shortcut|register", ({ shortcut }) => {
    shortcuts.add(String(shortcut));
    return null;
  });
  register("plugin:global-shortcut|unregister", ({ shortcut }) => {
    if (!shortcuts.delete(String(shortcut))) throw `shortcut not registered: ${String(shortcut)}`;
    return null;
  });
  register("plugin:global-shortcut|is_registered", ({ shortcut }) => shortcuts.has(String(shortcut)));

  register("plugin:window|is_focused", () => desktop.focused);
  register("plugin:window|set_badge_count", () => null);
  register("plugin:window|start_dragging", () => null);

  register("plugin:updater|check", () => {
    if (!offer) return null;
    const id = nextUpdateId++;
    pending.set(id, { offer, downloaded: false });
    return {
      id,
      currentVersion: appVersion,
      version: offer.version,
      date: offer.date ?? null,
      body: offer.body ?? null,
      rawJson: { version: offer.version, notes: offer.body ?? "" },
    };
  });
  const download = (id: number) => {
    const entry = pending.get(id);
    if (!entry) throw `no pending update with id ${id}`;
    const size = entry.offer.size ?? 2500;
    deliver(DOWNLOAD_EVENT, { id, event: "Started", data: { contentLength: size } });
    for (let sent = 0; sent < size; sent += 1000)
      deliver(DOWNLOAD_EVENT, { id, event: "Progress", data: { chunkLength: Math.min(1000, size - sent) } });
    deliver(DOWNLOAD_EVENT, { id, event: "Finished" });
    entry.downloaded = true;
    return entry;
  };
  const install = (id: number) => {
    const entry = pending.get(id);
    if (!entry) throw `no pending update with id ${id}`;
    if (!entry.downloaded) throw "the update has not been downloaded";
    installedVersions.push(entry.offer.version);
    pending.delete(id);
    return null;
  };
  register("plugin:updater|download", ({ id }) => {
    download(Number(id));
    return null;
  });
  register("plugin:updater|install", ({ id }) => install(Number(id)));
  register("plugin:updater|download_and_install", ({ id }) => {
    download(Number(id));
    return install(Number(id));
  });

  const desktop = {
    dialogAnswers,
    dialogRequests,
    clipboardText: "",
    notifications,
    opened,
    shortcuts,
    pressShortcut(shortcut: string, states: ShortcutState[] = ["Pressed", "Released"]) {
      if (!shortcuts.has(shortcut)) return false;
      for (const state of states) deliver(SHORTCUT_EVENT, { shortcut, state });
      return true;
    },
    focused: true,
    setFocused(focused: boolean) {
      desktop.focused = focused;
      deliver(FOCUS_EVENT, { focused });
    },
    dropFiles(paths: string[], position = { x: 100, y: 100 }) {
      deliver(DRAG_EVENTS.enter, { paths, position });
      deliver(DRAG_EVENTS.over, { position });
      deliver(DRAG_EVENTS.drop, { paths, position });
    },
    dragAway(paths: string[]) {
      deliver(DRAG_EVENTS.enter, { paths, position: { x: 0, y: 0 } });
      deliver(DRAG_EVENTS.leave, null);
    },
    offerUpdate(next: FakeUpdateOffer | null) {
      offer = next;
    },
    installedVersions,
    exitCodes,
    restarts: 0,
  };
  return desktop;
}
