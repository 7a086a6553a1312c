import { act } from "react";
import { render as mount } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { useSettingsStore } from "../../settings";
import type { FakeSecretStore } from "../../settings/testing";
import { DOWNLOAD_EVENT } from "../../platform/updater";
import { AboutPanel, CHECK_RESULT_MS } from "./AboutPanel";
import { byTestId as $, click, flush, setUpSettingsTest, tearDownSettingsTest } from "./testing";
import { checkForUpdate, resetUpdateCheck } from "./updateCheck";

const RELEASE = "https://github.com/acme/tarvolen/releases/tag/v0.3.0";
const NOTES = `## Changes\n\n- **Faster** start-up\n- New settings page\n\n<img src=x onerror="alert(1)">\n\nFull list: ${RELEASE}`;

let secrets: FakeSecretStore;
const fake = () => secrets.fake;
const render = () => act(async () => void mount(<AboutPanel />));
const text = (id: string) => $(id)?.textContent ?? null;

/** Holds every update check until the returned function is called. */
function holdChecks(): () => void {
  let release!: () => void;
  const gate = new Promise<void>((resolve) => (release = resolve));
  fake().handle("plugin:updater|check", async () => {
    await gate;
    return null;
  });
  return release;
}

beforeEach(() => {
  secrets = setUpSettingsTest();
  vi.spyOn(console, "warn").mockImplementation(() => {});
  vi.spyOn(console, "error").mockImplementation(() => {});
});

afterEach(() => {
  tearDownSettingsTest(secrets);
  resetUpdateCheck();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe("without an update", () => {
  it("shows the version, says it is up to date, and reports a manual check's result for three seconds", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    await render();
    await flush();
    expect(text("about-current-version")).toBe("v0.1.2");
    expect($("about-status")!.dataset.status).toBe("idle");
    expect(text("about-status")).toBe("You are up to date");

    const release = holdChecks();
    await click($("about-check")!);
    expect(text("about-check")).toBe("Checking...");
    expect($("about-check")).toHaveProperty("disabled", true);
    release();
    await flush();
    expect(text("about-check")).toBe("Check for Updates");
    expect(text("about-status")).toBe("You are up to dateJust checked");
    await act(async () => vi.advanceTimersByTime(CHECK_RESULT_MS));
    expect($("about-status")!.dataset.status).toBe("idle");

    fake().fail("plugin:updater|check", "manifest unreachable");
    await click($("about-check")!);
    await flush();
    expect(text("about-status")).toBe("Update check failed");
    await act(async () => vi.advanceTimersByTime(CHECK_RESULT_MS));
    expect(text("about-status")).toBe("You are up to date");
  });
});

describe("with an update", () => {
  beforeEach(() => {
    fake().desktop.offerUpdate({ version: "v0.3.0", body: NOTES, size: 1000 });
  });

  it("shows the notes as Markdown without raw HTML and opens the release page in the browser", async () => {
    await render();
    await act(async () => void (await checkForUpdate(true)));
    expect(text("about-new-version")).toBe("v0.3.0");
    const notes = $("about-release-notes")!;
    expect([...notes.querySelectorAll("li")].map((li) => li.textContent)).toEqual(["Faster start-up", "New settings page"]);
    expect(notes.querySelector("img, script")).toBeNull();
    expect($("about-status")).toBeNull();

    await click($("about-release-link")!);
    await flush();
    expect(fake().desktop.opened).toEqual([{ how: "url", target: RELEASE }]);
  });

  it("downloads with a progress bar, then offers the restart", async () => {
    let finish!: () => void;
    const finished = new Promise<void>((resolve) => (finish = resolve));
    fake().handle("plugin:updater|download_and_install", async ({ id }) => {
      fake().deliver(DOWNLOAD_EVENT, { id, event: "Started", data: { contentLength: 1000 } });
      fake().deliver(DOWNLOAD_EVENT, { id, event: "Progress", data: { chunkLength: 333 } });
      await finished;
      fake().deliver(DOWNLOAD_EVENT, { id, event: "Finished" });
      return null;
    });
    await render();
    await act(async () => void (await checkForUpdate(true)));
    await click($("about-download")!);
    await flush();
    expect(text("about-download-percent")).toBe("33%");
    expect(text("about-downloading")).toContain("Downloading update...");
    expect($("about-check")).toHaveProperty("disabled", true);

    finish();
    await flush();
    expect($("about-downloading")).toBeNull();
    await click($("about-restart")!);
    await flush();
    expect(fake().desktop.restarts).toBe(1);
  });

  it("says a download failed and downloads again on Retry", async () => {
    fake().fail("plugin:updater|download_and_install", "the update's signature does not verify");
    await render();
    await act(async () => void (await checkForUpdate(true)));
    await click($("about-download")!);
    await flush();
    expect(text("about-download-failed")).toBe("Download failedRetry");
    expect($("about-download")).toBeNull();

    fake().handle("plugin:updater|download_and_install", null);
    await click($("about-retry")!);
    await flush();
    expect(useSettingsStore.getState().updateInstalling).toBe(true);
    expect($("about-restart")).not.toBeNull();
    expect($("about-download-failed")).toBeNull();
  });
});
