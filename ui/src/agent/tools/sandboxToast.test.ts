import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createFakePlatform, type FakePlatform } from "../../platform/fake";
import { setLocaleSetting, useSettingsStore } from "../../settings";
import { blockedWriteDirectory, isGrantableDirectory, showSandboxWriteBlockedToast } from "./sandboxToast";
import { getWritableGrantPaths, resetPathGuard } from "../../skills/pathGuard";
import { useToastStore } from "../../base/toastStore";

const toasts = () => useToastStore.getState().toasts;

beforeEach(() => {
  vi.useFakeTimers();
  useToastStore.setState({ toasts: [] });
});
afterEach(() => {
  for (const toast of toasts()) useToastStore.getState().removeToast(toast.id);
  vi.useRealTimers();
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
