// The two install dialogs of the skills panel: a package from an
// npm-compatible registry, shown stage by stage with a progress bar, and the
// "skills" installer run through npx for a repository.

import { useState, type ReactNode } from "react";
import { Check } from "lucide-react";
import { addToast } from "../../../base/toastStore";
import { Button } from "../../../components/Button";
import { DialogShell } from "../../../components/Dialog";
import { Input } from "../../../components/Input";
import { errorText } from "../../../platform";
import { formatMessage, useI18n, useSettingsStore } from "../../../settings";
import { useDiscoveryStore } from "../../../skills";
import { installSkillWithNpx } from "../../../skills/packages/npxInstall";
import { DEFAULT_SKILL_REGISTRY, NpmInstallError, installSkillFromRegistry, type InstallStage } from "../../../skills/packages/registryInstall";

const STAGE_PERCENT: Record<InstallStage, number> = { fetching_metadata: 10, downloading: 35, extracting: 65, installing: 85, done: 100 };

type Outcome = { kind: "success"; name: string } | { kind: "error"; message: string } | { kind: "exists" } | null;

function Field({ label, children }: { label: string; children: ReactNode }) {
  return (
    <label className="flex flex-col gap-1.5 text-[13px]">
      <span className="font-medium text-tarvolen-text-secondary">{label}</span>
      {children}
    </label>
  );
}

function OutcomeLine({ outcome, successText }: { outcome: Outcome; successText: string }) {
  if (outcome?.kind === "success") {
    return (
      <p data-testid="install-outcome" className="m-0 flex items-center gap-1.5 text-[13px] text-tarvolen-success">
        <Check className="size-4" />
        {successText}
      </p>
    );
  }
  if (outcome?.kind === "error") {
    return (
      <p data-testid="install-outcome" className="m-0 whitespace-pre-wrap break-words text-[13px] text-tarvolen-danger">
        {outcome.message}
      </p>
    );
  }
  return null;
}

export function RegistryInstallDialog({ open, onClose, onInstalled }: { open: boolean; onClose: () => void; onInstalled: (skillName: string) => void }) {
  const { t } = useI18n();
  const tb = t.toolbox;
  const defaultRegistry = useSettingsStore((s) => s.skillRegistry);
  const [name, setName] = useState("");
  const [registry, setRegistry] = useState("");
  const [busy, setBusy] = useState(false);
  const [stage, setStage] = useState<{ stage: InstallStage; detail?: string } | null>(null);
  const [outcome, setOutcome] = useState<Outcome>(null);

  const close = () => {
    if (busy) return;
    setName("");
    setRegistry("");
    setStage(null);
    setOutcome(null);
    onClose();
  };

  const install = async (overwrite: boolean) => {
    const packageName = name.trim();
    if (packageName === "" || busy) return;
    setBusy(true);
    setOutcome(null);
    setStage(null);
    try {
      const target = registry.trim() || defaultRegistry.trim() || undefined;
      const result = await installSkillFromRegistry(packageName, target, { overwrite, onProgress: (next, detail) => setStage({ stage: next, detail }) });
      await useDiscoveryStore.getState().refresh();
      onInstalled(result.skillName);
      setOutcome({ kind: "success", name: result.skillName });
      addToast({ type: "success", title: formatMessage(tb.npmInstallSuccess, { name: result.skillName }) });
    } catch (error) {
      setStage(null);
      if (error instanceof NpmInstallError && error.code === "ALREADY_EXISTS") {
        setOutcome({ kind: "exists" });
      } else {
        const message = errorText(error);
        setOutcome({ kind: "error", message });
        addToast({ type: "error", title: formatMessage(tb.npmInstallFailed, { error: message }), message });
      }
    } finally {
      setBusy(false);
    }
  };

  const stageText = (current: { stage: InstallStage; detail?: string }) => {
    switch (current.stage) {
      case "fetching_metadata":
        return tb.npmStepFetchingMetadata;
      case "downloading":
        return formatMessage(tb.npmStepDownloading, { version: current.detail ?? "" });
      case "extracting":
        return tb.npmStepExtracting;
      default:
        return formatMessage(tb.npmStepInstalling, { name: current.detail ?? "" });
    }
  };
  const done = outcome?.kind === "success";

  return (
    <DialogShell
      open={open}
      onClose={close}
      title={tb.installFromNpm}
      testId="registry-install-dialog"
      closeOnBackdrop={!busy}
      footer={
        <>
          <Button variant="outline" onClick={close} disabled={busy}>
            {done ? t.common.close : t.common.cancel}
          </Button>
          {!done &&
            (outcome?.kind === "exists" ? (
              <Button variant="destructive" onClick={() => void install(true)} disabled={busy} data-testid="registry-install-overwrite">
                {tb.npmOverwrite}
              </Button>
            ) : (
              <Button onClick={() => void install(false)} disabled={busy || name.trim() === ""} data-testid="registry-install-submit">
                {tb.npmFindAndInstall}
              </Button>
            ))}
        </>
      }
    >
      <div className="mt-4 flex flex-col gap-3">
        <Field label={tb.npmPackageName}>
          <Input
            value={name}
            disabled={busy}
            placeholder={tb.npmPackagePlaceholder}
            onChange={(e) => {
              setName(e.target.value);
              if (outcome?.kind !== "success") setOutcome(null);
            }}
            onKeyDown={(e) => e.key === "Enter" && !done && void install(false)}
            data-testid="registry-install-name"
          />
        </Field>
        <Field label={tb.npmRegistry}>
          <Input
            value={registry}
            disabled={busy}
            placeholder={defaultRegistry.trim() || DEFAULT_SKILL_REGISTRY}
            onChange={(e) => setRegistry(e.target.value)}
            data-testid="registry-install-registry"
          />
          <span className="text-[12px] text-tarvolen-text-muted">{tb.npmRegistryHint}</span>
        </Field>
        {stage && !done && (
          <div data-testid="registry-install-progress" data-stage={stage.stage} className="flex flex-col gap-1.5">
            <div
              role="progressbar"
              aria-valuemin={0}
              aria-valuemax={100}
              aria-valuenow={STAGE_PERCENT[stage.stage]}
              className="h-1.5 overflow-hidden rounded-full bg-tarvolen-bg-muted"
            >
              <div className="h-full rounded-full bg-tarvolen-clay transition-[width] duration-300" style={{ width: `${STAGE_PERCENT[stage.stage]}%` }} />
            </div>
            <span className="text-[12px] text-tarvolen-text-muted">{stageText(stage)}</span>
          </div>
        )}
        {outcome?.kind === "exists" && (
          <p data-testid="install-outcome" className="m-0 text-[13px] text-tarvolen-warning">
            {formatMessage(tb.npmAlreadyExists, { name: name.trim() })}
          </p>
        )}
        <OutcomeLine outcome={outcome} successText={outcome?.kind === "success" ? formatMessage(tb.npmInstallSuccess, { name: outcome.name }) : ""} />
      </div>
    </DialogShell>
  );
}

const RECOMMENDED_REPOSITORIES = ["larksuite/cli", "anthropics/skills", "vercel-labs/agent-skills"];

export function NpxInstallDialog({ open, onClose }: { open: boolean; onClose: () => void }) {
  const { t } = useI18n();
  const tb = t.toolbox;
  const [repository, setRepository] = useState("");
  const [busy, setBusy] = useState(false);
  const [outcome, setOutcome] = useState<Outcome>(null);

  const close = () => {
    if (busy) return;
    setRepository("");
    setOutcome(null);
    onClose();
  };

  const install = async () => {
    const repo = repository.trim();
    if (repo === "" || busy) return;
    setBusy(true);
    setOutcome(null);
    try {
      await installSkillWithNpx(repo);
      await useDiscoveryStore.getState().refresh();
      setOutcome({ kind: "success", name: repo });
      addToast({ type: "success", title: formatMessage(tb.npmInstallSuccess, { name: repo }) });
    } catch (error) {
      const message = errorText(error);
      setOutcome({ kind: "error", message });
      addToast({ type: "error", title: formatMessage(tb.npmInstallFailed, { error: message }), message });
    } finally {
      setBusy(false);
    }
  };

  return (
    <DialogShell
      open={open}
      onClose={close}
      title={tb.installAgentSkills}
      testId="npx-install-dialog"
      closeOnBackdrop={!busy}
      footer={
        <>
          <Button variant="outline" onClick={close} disabled={busy}>
            {outcome?.kind === "success" ? t.common.close : t.common.cancel}
          </Button>
          <Button onClick={() => void install()} disabled={busy || repository.trim() === ""} data-testid="npx-install-submit">
            {busy ? tb.installing : tb.installAgentSkillsButton}
          </Button>
        </>
      }
    >
      <div className="mt-4 flex flex-col gap-3">
        <Field label="GitHub">
          <Input
            value={repository}
            disabled={busy}
            placeholder={tb.installAgentSkillsPlaceholder}
            onChange={(e) => setRepository(e.target.value)}
            onKeyDown={(e) => e.key === "Enter" && void install()}
            data-testid="npx-install-repository"
          />
          <span className="text-[12px] text-tarvolen-text-muted">{tb.installAgentSkillsHint}</span>
        </Field>
        <div className="flex flex-col gap-1.5 text-[13px]">
          <span className="font-medium text-tarvolen-text-secondary">{tb.recommendedSkills}</span>
          <div className="flex flex-wrap gap-2">
            {RECOMMENDED_REPOSITORIES.map((repo) => (
              <Button key={repo} size="xs" variant="outline" disabled={busy} onClick={() => setRepository(repo)}>
                {repo}
              </Button>
            ))}
          </div>
        </div>
        <OutcomeLine outcome={outcome} successText={outcome?.kind === "success" ? formatMessage(tb.npmInstallSuccess, { name: outcome.name }) : ""} />
      </div>
    </DialogShell>
  );
}
