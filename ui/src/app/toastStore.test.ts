import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createFakePlatform, type FakePlatform } from "../platform/fake";
import { setLocaleSetting, useSettingsStore } from "../settings";
import { blockedWriteDirectory, isGrantableDirectory, showSandboxWriteBlockedToast } from "./sandboxToast";
import { getWritableGrantPaths, resetPathGuard } from "../skills/pathGuard";
import { useToastStore } from "./toastStore";

const toasts = () => useToastStore.getState().toasts;
const add = useToastStore.getState().addToast;

beforeEach(() => {
  vi.useFakeTimers();
  useToastStore.setState({ toasts: [] });
});
afterEach(() => {
  for (const toast of toasts()) useToastStore.getState().removeToast(toast.id);
  vi.useRealTimers();
});

describe("useToastStore", () => {
  it.each([
    ["without actions", {}, 3_000],
    ["with actions", { actions: [{ label: "Go", onClick: () => {} }] }, 10_000],
    ["with its own duration", { duration: 500 }, 500],
  ])("removes a toast %s after its duration", (_name, extra, ms) => {
    add({ type: "info", title: "t", ...extra });
    vi.advanceTimersByTime(ms - 1);
    expect(toasts()).toHaveLength(1);
    vi.advanceTimersByTime(1);
    expect(toasts()).toHaveLength(0);
  });

  it("keeps a toast of duration 0 until it is removed", () => {
    const id = add({ type: "error", title: "stays", duration: 0 });
    vi.advanceTimersByTime(60_000);
    expect(toasts().map((t) => t.id)).toEqual([id]);
    useToastStore.getState().removeToast(id);
    expect(toasts()).toEqual([]);
  });

  it("keeps the order added, and a removal's stopped timer never removes a later toast", () => {
    const first = add({ type: "info", title: "first" });
    vi.advanceTimersByTime(1_000);
    useToastStore.getState().removeToast(first);
    const second = add({ type: "success", title: "second" });
    const third = add({ type: "warning", title: "third", duration: 0 });
    vi.advanceTimersByTime(2_500);
    expect(toasts().map((t) => t.id)).toEqual([second, third]);
    vi.advanceTimersByTime(500);
    expect(toasts().map((t) => t.id)).toEqual([third]);
    expect(new Set([first, second, third]).size).toBe(3);
  });
});

describe("blockedWriteDirectory", () => {
  it.each([
    ["cp -r ./build /Users/me/Sites/app/index.html", "/Users/me/Sites/app"],
    [`mv "old name.txt" "/Users/me/My Files/new name.txt"`, "/Users/me/My Files"],
    ["cd /x && cp a.txt 'C:\\Users\\me\\out\\a.txt'", "C:/Users/me/out"],
    [`python3 -c "wb.save('/Users/me/Desktop/q.xlsx')"`, "/Users/me/Desktop"],
    [`node -e "fs.writeFileSync(\\"/opt/data/x.json\\", s)"`, "/opt/data"],
    ["echo hi | tee -a ~/logs/run.log", "~/logs"],
    ["date >> '/var/lib/stamp'", "/var/lib"],
    ["cp a.txt b.txt", "b.txt"],
    ["echo hi > /stamp", ""],
    ["npm install", null],
    ["echo hi > relative.txt", null],
  ])("%s → %j", (command, dir) => {
    expect(blockedWriteDirectory(command)).toBe(dir);
  });

  it.each([
    ["/Users/me", true],
    ["~", true],
    ["", false],
    ["/", false],
    ["//", false],
    [null, false],
  ])("offers a grant for %j: %s", (dir, expected) => {
    expect(isGrantableDirectory(dir)).toBe(expected);
  });
});

describe("showSandboxWriteBlockedToast", () => {
  let fake: FakePlatform;
  beforeEach(() => {
    fake = createFakePlatform({ dirs: { home: "/home/tester/" } }).install();
    resetPathGuard();
    setLocaleSetting("en-US");
  });
  afterEach(() => {
    resetPathGuard();
    fake.uninstall();
    setLocaleSetting("system");
  });

  it("names the folder, grants it with the home folder expanded, and confirms", async () => {
    showSandboxWriteBlockedToast("cp report.pdf ~/Desktop/out/report.pdf");
    const [toast] = toasts();
    expect(toast).toMatchObject({
      type: "warning",
      title: "Sandbox blocked a write operation",
      message: "Blocked directory: ~/Desktop/out",
    });
    expect(toast.actions?.map((a) => a.label)).toEqual(["Authorize directory", "Go to settings"]);

    toast.actions![0].onClick();
    await vi.waitFor(() => expect(getWritableGrantPaths()).toEqual(["/home/tester/Desktop/out"]));
    expect(toasts().at(-1)).toMatchObject({ type: "success", title: "Directory authorized", message: "Please ask Tarvolen AI to retry the operation" });
  });

  it.each([["npm run build"], ["echo x > /stamp"]])("offers only the settings for %j", (command) => {
    showSandboxWriteBlockedToast(command);
    const [toast] = toasts();
    expect(toast.message).toBe(
      "A command tried to write to a location not allowed by the sandbox. You can authorize the directory or adjust settings.",
    );
    expect(toast.actions?.map((a) => a.label)).toEqual(["Go to settings"]);
    toast.actions![0].onClick();
    expect(useSettingsStore.getState()).toMatchObject({ viewMode: "settings", activeSystemTab: "sandbox" });
    vi.advanceTimersByTime(9_999);
    expect(toasts()).toHaveLength(1);
    vi.advanceTimersByTime(1);
    expect(toasts()).toHaveLength(0);
  });
});
