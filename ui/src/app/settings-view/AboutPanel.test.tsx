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
  it("says it is up to date only after the manifest answered; a failed check says so with the reason until a check succeeds", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    await render();
    await flush();
    expect(text("about-current-version")).toBe("v0.1.2");
    expect($("about-status")!.dataset.status).toBe("unchecked");
    expect(text("about-status")).toBe("Not checked for updates yet");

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

    fake().fail("plugin:updater|check", "error sending request for url (https://downloads.tarvolen.ai/releases/latest.json): Could not resolve host");
    await click($("about-check")!);
    await flush();
    expect($("about-status")!.dataset.status).toBe("failed");
    expect(text("about-status")).toContain("Update check failed");
    // One sentence with the cause; the transport's words under "Details".
    expect(text("about-check-error")).toBe(
      "Couldn't reach the update server: its server's name could not be looked up. Check your network connection.",
    );
    await click($("about-check-details")!);
    expect(text("about-check-details-text")).toContain("Could not resolve host");
    await act(async () => vi.advanceTimersByTime(CHECK_RESULT_MS * 10));
    expect(text("about-status")).not.toContain("You are up to date");

    // An automatic check that fails says the same.
    fake().handle("plugin:updater|check", null);
    await click($("about-check")!);
    await flush();
    expect(text("about-status")).toBe("You are up to dateJust checked");
    fake().fail("plugin:updater|check", "HTTP 404");
    useSettingsStore.setState({ lastUpdateCheck: 0 });
    await act(async () => void (await checkForUpdate(false)));
    expect(text("about-check-error")).toBe('The update server answered "not found". Check its address, and the model name if it has one.');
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
