// The application's self-update: ask the platform's updater for a newer
// signed package, download and install it when the user asks, restart. The
// state lives in the settings store so the sidebar, the diagnostics and the
// About panel all see the same thing. Installing only ever goes through the
// native updater, which checks the package's signature before it installs.

import { serviceErrorCause, type ServiceErrorCause } from "../../llm/errors";
import { create } from "zustand";
import { appProcess, errorText, platformFetch, updater, type Update } from "../../platform";
import { useSettingsStore, type UpdateInfo } from "../../settings";
import { createLogger } from "../../base/logger";
import { shortenForDisplay } from "../../base/displayText";
import { emitNotice } from "../../notices";

const log = createLogger("Update");

/** Automatic checks are at least this far apart, across restarts too. */
export const UPDATE_CHECK_INTERVAL_MS = 21_600_000;

/** The GitHub request only enriches the notes; it is not worth a long wait. */
const RELEASE_FETCH_TIMEOUT_MS = 10_000;

export const NO_PENDING_UPDATE = "No pending update";

/** The update found by the last check of this run, waiting to be downloaded. */
let pending: Update | null = null;

/**
 * How the last check of this run went: none yet, the endpoint answered, or
 * it could not be asked (with the reason). Only an answer from the endpoint
 * lets the panel say the version is current.
 */
export type UpdateCheckOutcome =
  | { state: "none" }
  | { state: "answered" }
  | { state: "failed"; reason: string; cause?: ServiceErrorCause };

export const useUpdateCheckOutcome = create<{ outcome: UpdateCheckOutcome }>()(() => ({ outcome: { state: "none" } }));

const settle = (outcome: UpdateCheckOutcome) => useUpdateCheckOutcome.setState({ outcome });

/** Forgets the pending update and the last outcome (tests). */
export function resetUpdateCheck(): void {
  pending = null;
  settle({ state: "none" });
}

const settings = () => useSettingsStore.getState();

// A release page on GitHub: owner, repository and tag.
const RELEASE_LINK = /https?:\/\/(?:www\.)?github\.com\/([\w.-]+)\/([\w.-]+)\/releases\/tag\/([^\s<>()[\]"'`]+)/i;
const LEADING_SEE = /^\s*see\b/i;

/** How much longer than the manifest's own words a fetched body must be to replace them. */
const RICHER_BY = 10;
/** Manifest notes with more than this besides the link are kept as they are. */
const ENOUGH_OWN_TEXT = 20;

async function fetchReleaseBody(owner: string, repo: string, tag: string): Promise<string | null> {
  const controller = new AbortController();
  const timer = setTimeout(() => controller.abort(), RELEASE_FETCH_TIMEOUT_MS);
  try {
    const url = `https://api.github.com/repos/${encodeURIComponent(owner)}/${encodeURIComponent(repo)}/releases/tags/${encodeURIComponent(tag)}`;
    const response = await platformFetch(url, {
      headers: { Accept: "application/vnd.github.v3+json" },
      signal: controller.signal,
    });
    if (!response.ok) return null;
    const data: unknown = await response.json();
    const body = (data as { body?: unknown } | null)?.body;
    return typeof body === "string" ? body : null;
  } catch {
    return null;
  } finally {
    clearTimeout(timer);
  }
}

/**
 * The notes to show and the release page they point to. Notes that are
 * little more than "See <release link>" are replaced by the release's own
 * text from GitHub when that says clearly more.
 */
export async function resolveReleaseNotes(text: string): Promise<{ releaseNotes: string; releaseUrl: string }> {
  const match = RELEASE_LINK.exec(text);
  if (!match) return { releaseNotes: text, releaseUrl: "" };
  const releaseUrl = match[0];
  const rest = text.replace(releaseUrl, "").replace(LEADING_SEE, "").trim();
  if (rest.length > ENOUGH_OWN_TEXT) return { releaseNotes: text, releaseUrl };
  const body = (await fetchReleaseBody(match[1]!, match[2]!, match[3]!))?.trim();
  return { releaseNotes: body && body.length > rest.length + RICHER_BY ? body : text, releaseUrl };
}

/**
 * Asks the updater for a newer version. Without `force`, a check within six
 * hours of the last one that reached the endpoint answers null at once, and a
 * failure answers null; with `force` a failure is thrown.
 */
export async function checkForUpdate(force = false): Promise<UpdateInfo | null> {
  if (!force && Date.now() - settings().lastUpdateCheck < UPDATE_CHECK_INTERVAL_MS) return null;
  settings().setUpdateChecking(true);
  try {
    const update = await updater.check();
    settings().setLastUpdateCheck(Date.now());
    settle({ state: "answered" });
    if (!update) {
      pending = null;
      settings().setUpdateInfo(null);
      settings().setUpdateDownloadProgress(null);
      settings().setUpdateInstalling(false);
      return null;
    }
    pending = update;
    const notes = await resolveReleaseNotes(update.body ?? "");
    const info: UpdateInfo = {
      version: update.version.replace(/^v/i, ""),
      releaseNotes: notes.releaseNotes,
      releaseUrl: notes.releaseUrl,
      publishedAt: update.date ?? "",
    };
    settings().setUpdateInfo(info);
    try {
      // One version is announced at most once per two hours: the pipeline drops repeats of the key.
      emitNotice({
        type: "update_available",
        source: "core",
        payload: { version: info.version, releaseUrl: info.releaseUrl },
        dedupKey: `update_available:${info.version}`,
      });
    } catch (error) {
      // The update is known and shown; a notice that cannot go out costs only the reminder.
      log.warn("Update notice failed:", errorText(error));
    }
    return info;
  } catch (error) {
    log.warn("Check failed:", errorText(error));
    const cause = serviceErrorCause(errorText(error));
    settle({ state: "failed", reason: shortenForDisplay(errorText(error)), ...(cause && { cause }) });
    if (force) throw error;
    return null;
  } finally {
    settings().setUpdateChecking(false);
  }
}

/** The root view's periodic check: spaced out, never throwing. */
export function checkForUpdates(): Promise<UpdateInfo | null> {
  return checkForUpdate(false);
}

/** Downloads the pending update and installs it; it takes effect at the next start. */
export async function downloadAndInstallUpdate(): Promise<void> {
  const update = pending;
  if (!update) throw new Error(NO_PENDING_UPDATE);
  const s = settings();
  try {
    await updater.downloadAndInstall(update, (event) => {
      switch (event.event) {
        case "Started":
          s.setUpdateDownloadProgress({ downloaded: 0, total: event.data.contentLength ?? 0 });
          break;
        case "Progress": {
          const progress = settings().updateDownloadProgress ?? { downloaded: 0, total: 0 };
          s.setUpdateDownloadProgress({ ...progress, downloaded: progress.downloaded + event.data.chunkLength });
          break;
        }
        case "Finished":
          s.setUpdateDownloadProgress(null);
          break;
      }
    });
    s.setUpdateDownloadProgress(null);
    s.setUpdateInstalling(true);
  } catch (error) {
    s.setUpdateDownloadProgress(null);
    s.setUpdateInstalling(false);
    throw error;
  }
}

/** Restarts the application so an installed update takes effect. */
export function restartApp(): Promise<void> {
  return appProcess.restart();
}
