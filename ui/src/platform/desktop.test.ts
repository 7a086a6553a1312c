import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { createFakePlatform, type FakePlatform } from "./fake";
import {
  appProcess,
  clipboard,
  dialog,
  globalShortcut,
  notification,
  onDragDropEvent,
  opener,
  shell,
  updater,
  windowOps,
  type DownloadEvent,
  type DragDropEvent,
  type ShortcutEvent,
} from "./index";

describe("desktop service wrappers over the fake platform", () => {
  let fake: FakePlatform;

  beforeEach(() => {
    fake = createFakePlatform().install();
  });
  afterEach(() => {
    fake.uninstall();
  });

  it("dialogs send their options and answer a path, a list or null", async () => {
    fake.desktop.dialogAnswers.push("/home/tester/a.json", ["/x/1.png", "/x/2.png"], "/home/tester/out.tarvolen.json");
    const filters = [{ name: "JSON", extensions: ["json"] }];

    await expect(dialog.open({ filters })).resolves.toBe("/home/tester/a.json");
    await expect(dialog.open({ multiple: true })).resolves.toEqual(["/x/1.png", "/x/2.png"]);
    await expect(dialog.save({ defaultPath: "tarvolen-conversation-x.tarvolen.json", filters })).resolves.toBe(
      "/home/tester/out.tarvolen.json",
    );
    await expect(dialog.open({ directory: true })).resolves.toBeNull(); // nothing queued: cancelled
    await dialog.message("Saved", { kind: "info" });

    expect(fake.callsTo("plugin:dialog|open")[0]).toEqual({ filters });
    expect(fake.callsTo("plugin:dialog|save")[0]).toEqual({ defaultPath: "tarvolen-conversation-x.tarvolen.json", filters });
    expect(fake.callsTo("plugin:dialog|message")[0]).toEqual({ message: "Saved", kind: "info" });
    expect(fake.desktop.dialogRequests.map((r) => r.kind)).toEqual(["open", "open", "save", "open", "message"]);
  });

  it("a shortcut's handler hears only its own shortcut, until unregistered", async () => {
    const heard: ShortcutEvent[] = [];
    await globalShortcut.register("CommandOrControl+.", (e) => heard.push(e));
    await expect(globalShortcut.isRegistered("CommandOrControl+.")).resolves.toBe(true);

    fake.deliver("global-shortcut", { shortcut: "Ctrl+K", state: "Pressed" });
    fake.desktop.pressShortcut("CommandOrControl+.");
    expect(heard).toEqual([
      { shortcut: "CommandOrControl+.", state: "Pressed" },
      { shortcut: "CommandOrControl+.", state: "Released" },
    ]);

    await globalShortcut.unregister("CommandOrControl+.");
    expect(fake.listenerCount("global-shortcut")).toBe(0);
    expect(fake.desktop.pressShortcut("CommandOrControl+.")).toBe(false);
  });

  it("a refused registration leaves no listener behind", async () => {
    fake.fail("plugin:global-shortcut|register", "shortcut is taken by another program: Ctrl+K");
    await expect(globalShortcut.register("Ctrl+K", () => {})).rejects.toBe("shortcut is taken by another program: Ctrl+K");
    expect(fake.listenerCount("global-shortcut")).toBe(0);
  });

  it("registering the same shortcut again replaces its handler instead of adding one", async () => {
    const first: string[] = [];
    const second: string[] = [];
    await globalShortcut.register("Ctrl+K", (e) => first.push(e.state));
    await globalShortcut.register("Ctrl+K", (e) => second.push(e.state));
    fake.desktop.pressShortcut("Ctrl+K", ["Pressed"]);
    expect(first).toEqual([]);
    expect(second).toEqual(["Pressed"]);
    expect(fake.listenerCount("global-shortcut")).toBe(1);
  });

  it("an update downloads with progress for that update only, then installs", async () => {
    fake.desktop.offerUpdate({ version: "v0.2.0", body: "Notes", size: 2500 });
    const update = await updater.check();
    expect(update).toMatchObject({ version: "v0.2.0", currentVersion: "0.1.2", body: "Notes" });

    const events: DownloadEvent[] = [];
    fake.deliver("updater:download", { id: update!.id + 1, event: "Started", data: { contentLength: 9 } });
    await updater.downloadAndInstall(update!, (e) => events.push(e));
    expect(events.map((e) => e.event)).toEqual(["Started", "Progress", "Progress", "Progress", "Finished"]);
    const progress = events.flatMap((e) => (e.event === "Progress" ? [e.data.chunkLength] : []));
    expect(progress.reduce((a, b) => a + b, 0)).toBe(2500);
    expect(fake.listenerCount("updater:download")).toBe(0);
    expect(fake.desktop.installedVersions).toEqual(["v0.2.0"]);

    fake.desktop.offerUpdate(null);
    await expect(updater.check()).resolves.toBeNull();
  });

  it("a failed download stops listening and rejects with the native text", async () => {
    fake.desktop.offerUpdate({ version: "0.2.0" });
    const update = (await updater.check())!;
    fake.fail("plugin:updater|download", "the update's signature does not verify: the signature does not match the data");
    await expect(updater.download(update, () => {})).rejects.toBe(
      "the update's signature does not verify: the signature does not match the data",
    );
    expect(fake.listenerCount("updater:download")).toBe(0);
  });

  it("file drops arrive typed, and one call stops all four events", async () => {
    const seen: DragDropEvent[] = [];
    const stop = await onDragDropEvent((e) => seen.push(e));
    fake.desktop.dropFiles(["/home/tester/a.png"], { x: 5, y: 6 });
    fake.desktop.dragAway(["/home/tester/b.txt"]);
    expect(seen).toEqual([
      { type: "enter", paths: ["/home/tester/a.png"], position: { x: 5, y: 6 } },
      { type: "over", position: { x: 5, y: 6 } },
      { type: "drop", paths: ["/home/tester/a.png"], position: { x: 5, y: 6 } },
      { type: "enter", paths: ["/home/tester/b.txt"], position: { x: 0, y: 0 } },
      { type: "leave" },
    ]);
    stop();
    for (const event of ["window:drag-enter", "window:drag-over", "window:drag-drop", "window:drag-leave"])
      expect(fake.listenerCount(event)).toBe(0);
  });

  it("focus changes reach the handler as booleans; window commands name another window with label", async () => {
    const focus: boolean[] = [];
    await windowOps.onFocusChanged((f) => focus.push(f));
    fake.desktop.setFocused(false);
    fake.desktop.setFocused(true);
    expect(focus).toEqual([false, true]);

    fake.handle("plugin:window|title", ({ label }) => (label === undefined ? "main title" : `title of ${String(label)}`));
    await expect(windowOps.title()).resolves.toBe("main title");
    await expect(windowOps.title("cu-overlay")).resolves.toBe("title of cu-overlay");
    await windowOps.setBadgeCount(3);
    expect(fake.callsTo("plugin:window|set_badge_count")).toEqual([{ count: 3 }]);
  });

  it("opener, shell, clipboard, notifications and process calls carry their arguments", async () => {
    await opener.openUrl("mailto:ann@example.com");
    await opener.revealItemInDir("/home/tester/report.pdf");
    await expect(opener.openUrl("https://example.com", "firefox")).rejects.toBe(
      "Not allowed to open url https://example.com with firefox",
    );
    await expect(shell.open("file:///etc/hosts")).rejects.toBe(
      "target not allowed on the configured shell open scope: file:///etc/hosts",
    );
    await shell.open("https://example.com/x");
    expect(fake.desktop.opened).toEqual([
      { how: "url", target: "mailto:ann@example.com" },
      { how: "reveal", target: ["/home/tester/report.pdf"] },
      { how: "shell", target: "https://example.com/x" },
    ]);

    await clipboard.writeText("copied");
    await expect(clipboard.readText()).resolves.toBe("copied");

    await expect(notification.isPermissionGranted()).resolves.toBe(true);
    await notification.send({ title: "任务完成", body: "「Report」" });
    await notification.send("plain");
    expect(fake.desktop.notifications).toEqual([{ title: "任务完成", body: "「Report」" }, { title: "plain" }]);

    await appProcess.exit(3);
    await appProcess.restart();
    expect(fake.desktop.exitCodes).toEqual([3]);
    expect(fake.desktop.restarts).toBe(1);
  });
});
