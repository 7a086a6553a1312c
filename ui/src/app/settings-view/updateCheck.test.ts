import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createDefaultSettings, useSettingsStore } from "../../settings";
import { createFakePlatform, type FakePlatform } from "../../platform/fake";
import { DOWNLOAD_EVENT } from "../../platform/updater";
import { getRecentLogs } from "../../base/logger";
import { emitNotice, type NoticeInput } from "../../notices";

vi.mock("../../notices", async (original) => ({ ...(await original<typeof import("../../notices")>()), emitNotice: vi.fn() }));
import {
  NO_PENDING_UPDATE,
  UPDATE_CHECK_INTERVAL_MS,
  checkForUpdate,
  downloadAndInstallUpdate,
  resetUpdateCheck,
  resolveReleaseNotes,
} from "./updateCheck";

const T0 = Date.UTC(2025, 5, 1, 8, 0, 0);
const RELEASE = "https://github.com/acme/tarvolen/releases/tag/v0.3.0";
const API = "https://api.github.com/repos/acme/tarvolen/releases/tags/v0.3.0";

let fake: FakePlatform;
let notices: NoticeInput[];
const store = () => useSettingsStore.getState();
const checks = () => fake.callsTo("plugin:updater|check").length;

beforeEach(() => {
  vi.useFakeTimers({ toFake: ["Date"] });
  vi.setSystemTime(T0);
  fake = createFakePlatform().install();
  useSettingsStore.setState(createDefaultSettings());
  notices = [];
  vi.spyOn(console, "warn").mockImplementation(() => {});
  vi.mocked(emitNotice).mockImplementation((notice) => {
    notices.push(notice);
    return "ntc_1";
  });
});

afterEach(() => {
  resetUpdateCheck();
  fake.uninstall();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe("check", () => {
  it("reaches the endpoint once per six hours when automatic, always when forced", async () => {
    await checkForUpdate();
    vi.setSystemTime(T0 + UPDATE_CHECK_INTERVAL_MS - 1);
    await expect(checkForUpdate()).resolves.toBeNull();
    expect(checks()).toBe(1);
    await checkForUpdate(true);
    expect(checks()).toBe(2);
    vi.setSystemTime(T0 + 2 * UPDATE_CHECK_INTERVAL_MS);
    await checkForUpdate();
    expect(checks()).toBe(3);
    expect(store().lastUpdateCheck).toBe(T0 + 2 * UPDATE_CHECK_INTERVAL_MS);
  });

  it("stores the version without its leading v, announces it once per key, and clears everything when a later check finds none", async () => {
    fake.desktop.offerUpdate({ version: "v0.3.0", body: "Faster start-up and a new settings page.", date: "2025-05-30" });
    const info = await checkForUpdate(true);
    expect(info).toEqual({ version: "0.3.0", releaseNotes: "Faster start-up and a new settings page.", releaseUrl: "", publishedAt: "2025-05-30" });
    expect(store().updateInfo).toEqual(info);
    expect(store().updateChecking).toBe(false);
    expect(notices).toEqual([
      { type: "update_available", source: "core", payload: { version: "0.3.0", releaseUrl: "" }, dedupKey: "update_available:0.3.0" },
    ]);

    store().setUpdateDownloadProgress({ downloaded: 10, total: 100 });
    store().setUpdateInstalling(true);
    fake.desktop.offerUpdate(null);
    await expect(checkForUpdate(true)).resolves.toBeNull();
    expect(store()).toMatchObject({ updateInfo: null, updateDownloadProgress: null, updateInstalling: false });
    // The update found before is forgotten: nothing is left to download.
    await expect(downloadAndInstallUpdate()).rejects.toThrow(NO_PENDING_UPDATE);
  });

  it("still answers the update when the notice cannot go out", async () => {
    vi.mocked(emitNotice).mockImplementation(() => {
      throw new Error("invalid notice");
    });
    fake.desktop.offerUpdate({ version: "0.3.0" });
    await expect(checkForUpdate(true)).resolves.toMatchObject({ version: "0.3.0" });
    expect(store().updateInfo?.version).toBe("0.3.0");
  });

  it("answers null on an automatic failure without advancing the last check, and throws when forced", async () => {
    fake.fail("plugin:updater|check", "manifest unreachable");
    await expect(checkForUpdate()).resolves.toBeNull();
    expect(store()).toMatchObject({ lastUpdateCheck: 0, updateChecking: false, updateInfo: null });
    expect(getRecentLogs({ module: "Update", since: T0 }).map((e) => e.message)).toContain("Check failed:");
    await expect(checkForUpdate(true)).rejects.toBe("manifest unreachable");
    expect(store().updateChecking).toBe(false);
    // The failed automatic check left the spacing alone, so the next one tries again.
    await checkForUpdate();
    expect(checks()).toBe(3);
  });
});

describe("release notes", () => {
  const body = (text: string) => ({ body: JSON.stringify({ body: text }) });

  it.each([
    {
      name: "a bare link is replaced by a clearly longer release body",
      notes: `See ${RELEASE}`,
      reply: body("  ## What's new\n- Faster start-up\n  "),
      want: "## What's new\n- Faster start-up",
    },
    {
      name: "a body only 10 characters longer is not worth it",
      notes: `see ${RELEASE} fixes`,
      reply: body("fixes 123456789"),
      want: `see ${RELEASE} fixes`,
    },
    {
      name: "a failed request keeps the manifest's text",
      notes: `See ${RELEASE}`,
      reply: { status: 404, body: '{"message":"Not Found"}' },
      want: `See ${RELEASE}`,
    },
  ])("$name", async ({ notes, reply, want }) => {
    fake.http.route(API, reply);
    await expect(resolveReleaseNotes(notes)).resolves.toEqual({ releaseNotes: want, releaseUrl: RELEASE });
    expect(fake.http.requests.map((r) => [r.url, r.headers])).toEqual([[API, [["Accept", "application/vnd.github.v3+json"]]]]);
  });

  it("keeps notes with enough words of their own, and notes without a release link, without asking GitHub", async () => {
    const rich = `Faster start-up, a new settings page. Details: ${RELEASE}`;
    await expect(resolveReleaseNotes(rich)).resolves.toEqual({ releaseNotes: rich, releaseUrl: RELEASE });
    await expect(resolveReleaseNotes("Bug fixes")).resolves.toEqual({ releaseNotes: "Bug fixes", releaseUrl: "" });
    await expect(resolveReleaseNotes("https://github.com/acme/tarvolen/releases")).resolves.toMatchObject({ releaseUrl: "" });
    expect(fake.http.requests).toEqual([]);
  });

  it("puts the tag into the request path as one escaped segment", async () => {
    fake.http.route(() => true, body("x"));
    await resolveReleaseNotes("See https://github.com/acme/tarvolen/releases/tag/v1%2F..%2Fx?y");
    expect(fake.http.requests[0]!.url).toBe("https://api.github.com/repos/acme/tarvolen/releases/tags/v1%252F..%252Fx%3Fy");
  });
});

describe("download and install", () => {
  it("fails without a pending update", async () => {
    await expect(downloadAndInstallUpdate()).rejects.toThrow(NO_PENDING_UPDATE);
    expect(fake.callsTo("plugin:updater|download_and_install")).toEqual([]);
  });

  it("follows the progress events, then waits for the restart", async () => {
    fake.desktop.offerUpdate({ version: "0.3.0", size: 2500 });
    await checkForUpdate(true);
    const seen: unknown[] = [];
    const unsubscribe = useSettingsStore.subscribe((s, before) => {
      if (s.updateDownloadProgress !== before.updateDownloadProgress) seen.push(s.updateDownloadProgress);
    });
    await downloadAndInstallUpdate();
    unsubscribe();
    expect(seen).toEqual([
      { downloaded: 0, total: 2500 },
      { downloaded: 1000, total: 2500 },
      { downloaded: 2000, total: 2500 },
      { downloaded: 2500, total: 2500 },
      null,
    ]);
    expect(store()).toMatchObject({ updateDownloadProgress: null, updateInstalling: true });
    expect(fake.desktop.installedVersions).toEqual(["0.3.0"]);
  });

  it("resets the progress on failure and keeps the update, so a retry downloads again", async () => {
    fake.desktop.offerUpdate({ version: "0.3.0" });
    await checkForUpdate(true);
    let attempts = 0;
    fake.handle("plugin:updater|download_and_install", ({ id }) => {
      attempts++;
      fake.deliver(DOWNLOAD_EVENT, { id, event: "Started", data: { contentLength: null } });
      if (attempts === 1) throw "the update's signature does not verify";
      return null;
    });
    await expect(downloadAndInstallUpdate()).rejects.toBe("the update's signature does not verify");
    expect(store()).toMatchObject({ updateDownloadProgress: null, updateInstalling: false });
    await downloadAndInstallUpdate();
    expect(attempts).toBe(2);
    expect(store()).toMatchObject({ updateDownloadProgress: null, updateInstalling: true });
  });
});
