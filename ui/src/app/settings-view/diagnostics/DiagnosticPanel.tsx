// The diagnostic page: the health checks with a banner for the overall
// state, the results by category, and the export of a diagnostic bundle for
// a problem report. The first visit runs the checks by itself.

import { useEffect, useState } from "react";
import { Check, Copy, Download, FileArchive, FolderOpen, List, Loader2, Send, Stethoscope, X } from "lucide-react";
import { clipboard, errorText, opener } from "../../../platform";
import { formatMessage, useI18n } from "../../../settings";
import { sizeText } from "../../../agent/tools/fileTools";
import { formatMessageTime } from "../../chat/turns";
import { Button } from "../../../components/Button";
import { cn } from "../../../components/cn";
import { DialogShell } from "../../../components/Dialog";
import { Switch } from "../../../components/Switch";
import { getDeviceId } from "../../deviceIdentity";
import { addToast } from "../../../base/toastStore";
import { Card, PanelHeader } from "../settingsUi";
import { BUNDLE_CONTENTS, saveDiagnosticBundle, sendDiagnosticBundle, type SavedBundle } from "./diagnosticBundle";
import { useDiagnosticStore } from "./diagnosticStore";
import { DiagnosticResults, useFlash } from "./DiagnosticResults";
import { knownFileError } from "./explainers";
import { overallState, type OverallState } from "./types";

const RAW_TEXT_WARNING_MS = 4_000;
const FAILURE_TOAST_MS = 6_000;
const UPLOADED_TOAST_MS = 3_000;
const UPLOADED_BUTTON_MS = 4_000;
const PATH_COPIED_MS = 1_500;
const DEVICE_ID_COPIED_MS = 2_000;

const BANNER_STYLES: Record<OverallState, string> = {
  "all-passed": "border-green-200 bg-green-50 text-green-800",
  "has-warnings": "border-amber-200 bg-amber-50 text-amber-800",
  "has-failures": "border-red-200 bg-red-50 text-red-800",
  checking: "border-tarvolen-clay-20 bg-tarvolen-clay-5 text-tarvolen-clay",
  "no-data": "border-tarvolen-border bg-tarvolen-bg-muted text-tarvolen-text-tertiary",
};

function Banner() {
  const { t } = useI18n();
  const d = t.diagnostic;
  const results = useDiagnosticStore((s) => s.results);
  const isChecking = useDiagnosticStore((s) => s.isChecking);
  const lastCheckedAt = useDiagnosticStore((s) => s.lastCheckedAt);
  const items = Object.values(results);
  const state = overallState(items, isChecking);
  const count = (status: string) => items.filter((i) => i.status === status).length;
  const text: Record<OverallState, string> = {
    "all-passed": d.bannerAllPassed,
    "has-warnings": formatMessage(d.bannerHasWarnings, { n: count("warning") }),
    "has-failures": formatMessage(d.bannerHasFailures, { n: count("failed") }),
    checking: items.length > 0 ? formatMessage(d.bannerCheckingCount, { n: items.length }) : d.bannerChecking,
    "no-data": d.bannerNoData,
  };

  return (
    <div data-testid="diagnostic-banner" data-state={state} className={cn("flex items-center gap-3 rounded-xl border px-4 py-3", BANNER_STYLES[state])}>
      {state === "checking" ? <Loader2 className="size-5 shrink-0 animate-spin" /> : <Stethoscope className="size-5 shrink-0" />}
      <div className="min-w-0 flex-1">
        <div data-testid="diagnostic-banner-text" className="text-[14px] font-medium">
          {text[state]}
        </div>
        {state !== "no-data" && lastCheckedAt !== null && (
          <div className="text-[12px] opacity-80">{formatMessage(d.lastChecked, { when: formatMessageTime(lastCheckedAt, t) })}</div>
        )}
      </div>
      <Button
        size="sm"
        variant={state === "no-data" ? "default" : "outline"}
        data-testid="diagnostic-run-all"
        disabled={isChecking}
        onClick={() => void useDiagnosticStore.getState().runAll()}
      >
        {state === "no-data" ? d.runAll : d.runAllAgain}
      </Button>
    </div>
  );
}

function ExportedCard({ saved, onDismiss }: { saved: SavedBundle; onDismiss: () => void }) {
  const { t } = useI18n();
  const d = t.diagnostic;
  const [pathCopied, flashPathCopied] = useFlash(PATH_COPIED_MS);
  const [manifestOpen, setManifestOpen] = useState(false);

  return (
    <Card testId="diagnostic-export-success" className="border-green-200 bg-green-50/60">
      <div className="flex items-start gap-3">
        <FileArchive className="mt-0.5 size-5 shrink-0 text-tarvolen-success" />
        <div className="min-w-0 flex-1">
          <div className="text-[14px] font-medium text-tarvolen-text-primary">{d.successTitle}</div>
          <div className="truncate font-mono text-[12px] text-tarvolen-text-secondary" title={saved.path}>
            {saved.fileName}
          </div>
          <div data-testid="diagnostic-export-meta" className="mt-0.5 text-[12px] text-tarvolen-text-muted">
            {formatMessage(d.successMeta, { size: sizeText(saved.size), count: saved.files.length, scrubbed: saved.scrubbed })}
          </div>
          <div className="mt-2 flex flex-wrap gap-1.5">
            <Button size="xs" variant="outline" onClick={() => opener.revealItemInDir(saved.path).catch(() => undefined)}>
              <FolderOpen className="size-3" />
              {d.successOpenFinder}
            </Button>
            <Button
              size="xs"
              variant="outline"
              data-testid="diagnostic-export-copy-path"
              onClick={() => clipboard.writeText(saved.path).then(flashPathCopied, () => undefined)}
            >
              {pathCopied ? <Check className="size-3 text-tarvolen-success" /> : <Copy className="size-3" />}
              {pathCopied ? d.pathCopied : d.successCopyPath}
            </Button>
            <Button size="xs" variant="outline" data-testid="diagnostic-export-manifest" onClick={() => setManifestOpen(true)}>
              <List className="size-3" />
              {d.successManifest}
            </Button>
          </div>
        </div>
        <button
          type="button"
          aria-label={d.successDismiss}
          data-testid="diagnostic-export-dismiss"
          onClick={onDismiss}
          className="inline-flex size-6 items-center justify-center rounded-md text-tarvolen-text-muted hover:bg-tarvolen-bg-hover hover:text-tarvolen-text-primary"
        >
          <X className="size-3.5" />
        </button>
      </div>
      <DialogShell
        open={manifestOpen}
        onClose={() => setManifestOpen(false)}
        title={d.manifestTitle}
        testId="diagnostic-manifest"
        footer={
          <Button variant="outline" onClick={() => setManifestOpen(false)}>
            {d.manifestClose}
          </Button>
        }
      >
        <ul className="mt-3 max-h-80 overflow-auto rounded-lg bg-tarvolen-bg-muted px-3 py-2 font-mono text-[12px] text-tarvolen-text-secondary">
          {saved.files.map((file) => (
            <li key={file}>{file}</li>
          ))}
        </ul>
      </DialogShell>
    </Card>
  );
}

function ExportSection({ onSaved }: { onSaved: (saved: SavedBundle) => void }) {
  const { t } = useI18n();
  const d = t.diagnostic;
  const includeRawText = useDiagnosticStore((s) => s.includeRawText);
  const exporting = useDiagnosticStore((s) => s.exportInProgress);
  const [uploading, setUploading] = useState(false);
  const [uploaded, flashUploaded] = useFlash(UPLOADED_BUTTON_MS);
  const busy = exporting || uploading;
  const store = useDiagnosticStore.getState;

  const toggleRawText = (next: boolean) => {
    store().setIncludeRawText(next);
    if (next) addToast({ type: "warning", title: d.exportIncludeRawWarning, duration: RAW_TEXT_WARNING_MS });
  };

  const save = async () => {
    store().setExportInProgress(true);
    try {
      const saved = await saveDiagnosticBundle(store().includeRawText);
      store().setLastExportPath(saved.path);
      onSaved(saved);
    } catch (error) {
      const raw = errorText(error);
      const known = knownFileError(raw, t);
      addToast({ type: "error", title: d.exportFailed, message: known ? `${known}\n${raw}` : raw, duration: FAILURE_TOAST_MS });
    } finally {
      store().setExportInProgress(false);
    }
  };

  const send = async () => {
    setUploading(true);
    try {
      await sendDiagnosticBundle(store().includeRawText);
      addToast({ type: "success", title: d.uploadSuccess, duration: UPLOADED_TOAST_MS });
      flashUploaded();
    } catch (error) {
      addToast({ type: "error", title: d.uploadFailed, message: errorText(error), duration: FAILURE_TOAST_MS });
    } finally {
      setUploading(false);
    }
  };

  return (
    <Card testId="diagnostic-export">
      <h3 className="text-[15px] font-semibold text-tarvolen-text-primary">{d.exportTitle}</h3>
      <p className="mt-0.5 text-[12px] text-tarvolen-text-muted">{d.exportDesc}</p>
      <details className="mt-3 text-[12px] text-tarvolen-text-secondary">
        <summary className="cursor-pointer select-none text-tarvolen-text-tertiary hover:text-tarvolen-text-primary">{d.exportIncluded}</summary>
        <div className="mt-1.5 pl-4">
          <div className="text-tarvolen-text-muted">{d.exportIncludedListTitle}</div>
          <ul className="mt-1 font-mono text-[11px]">
            {BUNDLE_CONTENTS.map((name) => (
              <li key={name}>{name}</li>
            ))}
          </ul>
        </div>
      </details>
      <details className="mt-2 text-[12px] text-tarvolen-text-secondary">
        <summary className="cursor-pointer select-none text-tarvolen-text-tertiary hover:text-tarvolen-text-primary">{d.exportPrivacy}</summary>
        <p className="mt-1.5 pl-4">{d.exportPrivacyText}</p>
      </details>
      <label className="mt-3 flex items-center justify-between gap-3 text-[13px] text-tarvolen-text-secondary">
        <span>{d.exportIncludeRaw}</span>
        <Switch checked={includeRawText} onChange={toggleRawText} aria-label={d.exportIncludeRaw} data-testid="diagnostic-include-raw" />
      </label>
      <div className="mt-4 flex flex-wrap gap-2">
        <Button size="sm" variant="outline" data-testid="diagnostic-upload" disabled={busy} onClick={() => void send()}>
          {uploading ? <Loader2 className="size-3.5 animate-spin" /> : uploaded ? <Check className="size-3.5" /> : <Send className="size-3.5" />}
          {uploading ? d.uploadInProgress : uploaded ? d.uploadSuccess : d.uploadButton}
        </Button>
        <Button size="sm" data-testid="diagnostic-save" disabled={busy} onClick={() => void save()}>
          {exporting ? <Loader2 className="size-3.5 animate-spin" /> : <Download className="size-3.5" />}
          {exporting ? d.exportInProgress : d.exportButton}
        </Button>
      </div>
    </Card>
  );
}

function DeviceId() {
  const { t } = useI18n();
  const [id] = useState(getDeviceId);
  const [copied, flashCopied] = useFlash(DEVICE_ID_COPIED_MS);
  return (
    <div className="flex items-center justify-center gap-2 text-[12px] text-tarvolen-text-muted">
      <span>{t.about.deviceId}</span>
      <button
        type="button"
        data-testid="diagnostic-device-id"
        title={t.about.deviceIdHint}
        onClick={() => clipboard.writeText(id).then(flashCopied, () => undefined)}
        className="inline-flex items-center gap-1 rounded-md px-1.5 py-0.5 font-mono text-tarvolen-text-secondary hover:bg-tarvolen-bg-hover"
      >
        {id.slice(0, 8)}
        {copied ? <Check className="size-3 text-tarvolen-success" /> : <Copy className="size-3" />}
      </button>
    </div>
  );
}

export function DiagnosticPanel() {
  const { t } = useI18n();
  const [saved, setSaved] = useState<SavedBundle | null>(null);

  useEffect(() => {
    const { lastCheckedAt, isChecking, runAll } = useDiagnosticStore.getState();
    if (lastCheckedAt === null && !isChecking) void runAll();
  }, []);

  return (
    <div data-testid="diagnostic-panel" className="flex flex-col gap-4">
      <PanelHeader title={t.diagnostic.title} description={t.diagnostic.desc} />
      <Banner />
      <DiagnosticResults />
      {saved && <ExportedCard saved={saved} onDismiss={() => setSaved(null)} />}
      <ExportSection onSaved={setSaved} />
      <DeviceId />
    </div>
  );
}
