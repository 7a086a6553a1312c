import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { createFakePlatform, type FakePlatform } from "../../platform/fake";
import { resetSandboxState } from "../sandbox";
import { clipboardReadTool, clipboardWriteTool, getSystemInfoTool, systemNotifyTool } from "./systemTools";

let fake: FakePlatform;

beforeEach(() => {
  resetSandboxState();
  fake = createFakePlatform({ dirs: { home: "/home/ana", desktop: "/home/ana/Desktop", document: "/home/ana/Documents", download: "/home/ana/Downloads" } }).install();
});

afterEach(() => {
  fake.uninstall();
  resetSandboxState();
});

describe("get_system_info", () => {
  it("lists the platform, the user taken from the home folder, and the standard folders", async () => {
    expect(await getSystemInfoTool.execute({})).toBe(
      [
        "System Information:",
        "- Platform: linux",
        "- Username: ana",
        "- Home Directory: /home/ana",
        "- Desktop: /home/ana/Desktop",
        "- Documents: /home/ana/Documents",
        "- Downloads: /home/ana/Downloads",
      ].join("\n"),
    );
  });
});

describe("clipboard tools", () => {
  it("write then read go round; an empty clipboard says so", async () => {
    expect(await clipboardReadTool.execute({})).toBe("[clipboard is empty]");
    expect(await clipboardWriteTool.execute({ text: "héllo 塔沃" })).toBe("Text copied to clipboard.");
    expect(fake.desktop.clipboardText).toBe("héllo 塔沃");
    expect(await clipboardReadTool.execute({})).toBe("héllo 塔沃");
  });

  it("reports a clipboard the desktop refuses", async () => {
    fake.handle("plugin:clipboard-manager|read_text", () => {
      throw "no display";
    });
    fake.handle("plugin:clipboard-manager|write_text", () => {
      throw "no display";
    });
    expect(await clipboardReadTool.execute({})).toBe("Error reading clipboard: no display");
    expect(await clipboardWriteTool.execute({ text: "x" })).toBe("Error writing to clipboard: no display");
  });
});

describe("system_notify", () => {
  it("posts the notification when permitted", async () => {
    expect(await systemNotifyTool.execute({ title: "Done", body: "The report is ready" })).toBe("Notification sent.");
    expect(fake.desktop.notifications).toEqual([{ title: "Done", body: "The report is ready" }]);
  });

  it("asks once when not yet permitted, and posts nothing when refused", async () => {
    const asked: string[] = [];
    fake.handle("plugin:notification|is_permission_granted", () => false);
    fake.handle("plugin:notification|request_permission", () => (asked.push("asked"), "denied"));
    expect(await systemNotifyTool.execute({ title: "t", body: "b" })).toBe("Notification permission denied by the user.");
    expect(asked).toEqual(["asked"]);
    expect(fake.desktop.notifications).toEqual([]);
  });

  it("passes the notification server's refusal on", async () => {
    fake.handle("plugin:notification|notify", () => {
      throw "The name org.freedesktop.Notifications was not provided by any .service files";
    });
    expect(await systemNotifyTool.execute({ title: "t", body: "b" })).toBe(
      "Error sending notification: The name org.freedesktop.Notifications was not provided by any .service files",
    );
  });
});
