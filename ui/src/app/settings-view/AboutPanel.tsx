// The "Version" tab: the running version, the update the last check found
// with its notes, and the actions that check, download and restart.

import { serviceErrorSentence } from "../../llm/serviceErrorText";
import { ErrorDetails } from "./ErrorDetails";
import { useEffect, useRef, useState } from "react";
import { CheckCircle2, CircleHelp, Download, ExternalLink, Loader2, RefreshCw, RotateCcw, XCircle } from "lucide-react";
import { errorText, opener } from "../../platform";
import { useI18n, useSettingsStore, type DownloadProgress } from "../../settings";
import { MarkdownContent } from "../../preview/markdown";
import { Button } from "../../components/Button";
import { cn } from "../../components/cn";
import { APP_VERSION } from "../deviceIdentity";
import { createLogger } from "../../base/logger";
import { useAppVersion } from "../useAppVersion";
import { checkForUpdate, downloadAndInstallUpdate, restartApp, useUpdateCheckOutcome } from "./updateCheck";

const log = createLogger("AboutPanel");

/** How long the result of a manual check stays on the status line. */
export const CHECK_RESULT_MS = 3_000;

export const APP_ICON_URL = "/favicon.png";

type CheckStatus = "idle" | "just-checked";

/** Downloaded share in whole percent; 0 while the size is unknown. */
export function downloadPercent(progress: DownloadProgress): number {
  if (progress.total <= 0) return 0;
  return Math.min(100, Math.round((progress.downloaded / progress.total) * 100));
}

/** The check result of a manual check, shown for a few seconds. */
function useCheckStatus() {
  const [status, setStatus] = useState<CheckStatus>("idle");
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  useEffect(() => () => clearTimeout(timer.current), []);
  const show = (next: CheckStatus) => {
    clearTimeout(timer.current);
    setStatus(next);
    timer.current = setTimeout(() => setStatus("idle"), CHECK_RESULT_MS);
  };
  return [status, show] as const;
}

export function AboutPanel() {
  const { t } = useI18n();
  const u = t.updates;
  const version = useAppVersion() ?? APP_VERSION;
  const info = useSettingsStore((s) => s.updateInfo);
  const checking = useSettingsStore((s) => s.updateChecking);
  const progress = useSettingsStore((s) => s.updateDownloadProgress);
  const installed = useSettingsStore((s) => s.updateInstalling);
  const [status, showStatus] = useCheckStatus();
  const outcome = useUpdateCheckOutcome((s) => s.outcome);
  const [downloadFailed, setDownloadFailed] = useState(false);
  // Set from the click on, so the button cannot start a second download before the first reports.
  const [starting, setStarting] = useState(false);
  const downloading = progress !== null || starting;
  const percent = progress ? downloadPercent(progress) : 0;

  const check = async () => {
    try {
      const found = await checkForUpdate(true);
      if (!found) showStatus("just-checked");
    } catch {
      // The outcome says why; it stays until a check reaches the endpoint.
    }
  };

  const download = async () => {
    setDownloadFailed(false);
    setStarting(true);
    try {
      await downloadAndInstallUpdate();
    } catch (error) {
      log.warn("Update download failed:", errorText(error));
      setDownloadFailed(true);
    } finally {
      setStarting(false);
    }
  };

  const restart = () => {
    restartApp().catch((error: unknown) => log.error("Failed to restart:", errorText(error)));
  };

  const openReleasePage = (url: string) => {
    opener.openUrl(url).catch((error: unknown) => log.warn("Failed to open link:", errorText(error)));
  };

  return (
    <div data-testid="about-panel" className="mx-auto flex w-full max-w-[440px] flex-col items-center pt-6">
      <img src={APP_ICON_URL} alt="" width={80} height={80} className="size-20 select-none rounded-2xl" draggable={false} />
      <h2 className="mt-3 text-[20px] font-semibold text-tarvolen-text-primary">{t.common.appName}</h2>
      <p className="mt-1 text-[13px] text-tarvolen-text-muted">{t.common.appSlogan}</p>

      <div className="mt-6 flex w-full items-center justify-between rounded-xl border border-tarvolen-border bg-white px-4 py-3">
        <span className="text-[13px] text-tarvolen-text-secondary">{u.currentVersion}</span>
        <span data-testid="about-current-version" className="font-mono text-[13px] text-tarvolen-text-primary">
          v{version}
        </span>
      </div>

      {info ? (
        <div data-testid="about-update" className="mt-3 w-full rounded-xl border border-tarvolen-clay-20 bg-tarvolen-clay-5 px-4 py-3">
          <div className="flex items-center justify-between gap-3">
            <span className="text-[13px] font-medium text-tarvolen-clay">{u.newVersionAvailable}</span>
            <span data-testid="about-new-version" className="font-mono text-[13px] font-medium text-tarvolen-text-primary">
              v{info.version}
            </span>
          </div>
          {(info.releaseNotes || info.releaseUrl) && (
            <div className="mt-3">
              <div className="mb-1 text-[12px] font-medium text-tarvolen-text-tertiary">{u.releaseNotes}</div>
              {info.releaseNotes && (
                <div data-testid="about-release-notes" className="max-h-64 overflow-y-auto rounded-lg bg-white px-3 py-2 text-[13px]">
                  <MarkdownContent content={info.releaseNotes} />
                </div>
              )}
              {info.releaseUrl && (
                <button
                  type="button"
                  data-testid="about-release-link"
                  onClick={() => openReleasePage(info.releaseUrl)}
                  className="mt-2 inline-flex items-center gap-1 text-[12px] text-tarvolen-clay outline-none hover:underline focus-visible:ring-2 focus-visible:ring-tarvolen-clay-ring"
                >
                  {u.viewOnGitHub}
                  <ExternalLink className="size-3" />
                </button>
              )}
            </div>
          )}
          <div className="mt-3">
            {downloading ? (
              <div data-testid="about-downloading">
                <div className="mb-1 flex items-center justify-between text-[12px] text-tarvolen-text-secondary">
                  <span>{u.downloading}</span>
                  <span data-testid="about-download-percent">{percent}%</span>
                </div>
                <div
                  role="progressbar"
                  aria-valuemin={0}
                  aria-valuemax={100}
                  aria-valuenow={percent}
                  className="h-1.5 w-full overflow-hidden rounded-full bg-tarvolen-bg-pressed"
                >
                  <div className="h-full rounded-full bg-tarvolen-clay transition-[width]" style={{ width: `${percent}%` }} />
                </div>
              </div>
            ) : installed ? (
              <Button data-testid="about-restart" className="w-full bg-tarvolen-success hover:bg-tarvolen-success/90" onClick={restart}>
                <RotateCcw className="size-4" />
                {u.restartToInstall}
              </Button>
            ) : downloadFailed ? (
              <div data-testid="about-download-failed" className="flex items-center justify-between text-[12px]">
                <span className="inline-flex items-center gap-1 text-tarvolen-danger">
                  <XCircle className="size-3.5" />
                  {u.downloadFailed}
                </span>
                <button type="button" data-testid="about-retry" onClick={() => void download()} className="text-tarvolen-clay outline-none hover:underline">
                  {u.retry}
                </button>
              </div>
            ) : (
              <Button data-testid="about-download" className="w-full" onClick={() => void download()}>
                <Download className="size-4" />
                {u.downloadUpdate}
              </Button>
            )}
          </div>
        </div>
      ) : (
        <div
          data-testid="about-status"
          data-status={outcome.state === "failed" ? "failed" : outcome.state === "none" ? "unchecked" : status}
          className="mt-3 flex w-full items-center justify-between px-1 text-[13px]"
        >
          {outcome.state === "failed" ? (
            // Not reaching the manifest says nothing about the version: never "up to date" then.
            <div className="flex min-w-0 flex-col gap-0.5 text-tarvolen-danger">
              <span className="inline-flex items-center gap-1.5">
                <XCircle className="size-4 shrink-0" />
                {u.checkFailed}
              </span>
              <span data-testid="about-check-error" data-cause={outcome.cause} className="pl-[22px] text-[12px] [overflow-wrap:anywhere]">
                {outcome.cause ? serviceErrorSentence(outcome.cause, t.serviceError.updateServer, { addressFixed: true }) : outcome.reason}
              </span>
              {outcome.cause && (
                <div className="flex flex-col items-start gap-1 pl-[22px] text-tarvolen-text-secondary">
                  <ErrorDetails detail={outcome.reason} testId="about-check-details" />
                </div>
              )}
            </div>
          ) : outcome.state === "none" ? (
            <span className="inline-flex items-center gap-1.5 text-tarvolen-text-muted">
              <CircleHelp className="size-4" />
              {u.notCheckedYet}
            </span>
          ) : (
            <>
              <span className={cn("inline-flex items-center gap-1.5", status === "just-checked" ? "text-tarvolen-success" : "text-tarvolen-text-secondary")}>
                <CheckCircle2 className="size-4" />
                {u.upToDate}
              </span>
              {status === "just-checked" && <span className="text-[12px] text-tarvolen-success">{u.justChecked}</span>}
            </>
          )}
        </div>
      )}

      <Button
        variant="outline"
        data-testid="about-check"
        className="mt-4 w-full"
        disabled={checking || downloading}
        onClick={() => void check()}
      >
        {checking ? <Loader2 className="size-4 animate-spin" /> : <RefreshCw className="size-4" />}
        {checking ? u.checking : u.checkForUpdates}
      </Button>
    </div>
  );
}
