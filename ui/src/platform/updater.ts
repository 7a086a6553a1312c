import { invoke } from "./core";
import { listen } from "./event";

/** An update that `check` found: newer than the running version, not yet downloaded. */
export interface Update {
  /** Names the update in the other calls. */
  id: number;
  currentVersion: string;
  /** As the manifest writes it (it may start with "v"). */
  version: string;
  date: string | null;
  /** The release notes. */
  body: string | null;
  rawJson: unknown;
}

export type DownloadEvent =
  | { event: "Started"; data: { contentLength: number | null } }
  | { event: "Progress"; data: { chunkLength: number } }
  | { event: "Finished" };

/** The native event carrying download progress, sent to the window that asked. */
export const DOWNLOAD_EVENT = "updater:download";

async function withProgress(update: Update, onEvent: ((e: DownloadEvent) => void) | undefined, cmd: string) {
  const unlisten = onEvent
    ? await listen<DownloadEvent & { id: number }>(DOWNLOAD_EVENT, (e) => {
        if (e.payload?.id === update.id) onEvent(e.payload);
      })
    : undefined;
  try {
    await invoke(cmd, { id: update.id });
  } finally {
    unlisten?.();
  }
}

/**
 * The application's updater: the configured manifest, packages verified against the
 * configured signing key before anything is installed, never an older version.
 */
export const updater = {
  check: (): Promise<Update | null> => invoke("plugin:updater|check"),
  /** Downloads and verifies the package; `install` then puts it in place. */
  download: (update: Update, onEvent?: (e: DownloadEvent) => void) => withProgress(update, onEvent, "plugin:updater|download"),
  install: async (update: Update): Promise<void> => {
    await invoke("plugin:updater|install", { id: update.id });
  },
  /** Takes effect at the next start (`appProcess.restart`). */
  downloadAndInstall: (update: Update, onEvent?: (e: DownloadEvent) => void) =>
    withProgress(update, onEvent, "plugin:updater|download_and_install"),
};
