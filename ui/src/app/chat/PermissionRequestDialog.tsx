// Asks the user to let the agent into a folder, run commands or read and
// write files, for a chosen length of time; or, for a task that needs a
// working folder, to pick or authorise one.

import { Check, FilePen, Folder, FolderOpen, Terminal } from "lucide-react";
import { useState, type ReactNode } from "react";
import type { GrantDuration } from "../../agent/tools/permissionStore";
import { useI18n, type Messages } from "../../settings/i18n";
import { Button } from "../../components/Button";
import { cn } from "../../components/cn";
import { ApprovalDialog, MonoBox, solidButton } from "./ApprovalDialog";

export type PermissionRequestType = "workspace" | "shell" | "file-write" | "file-read" | "folder-select";

export interface PermissionRequest {
  type: PermissionRequestType;
  path?: string;
  reason?: string;
}

export interface PermissionRequestDialogProps {
  request: PermissionRequest;
  onAllow: (duration: GrantDuration) => void;
  onDeny: () => void;
  /** Folder selection: pick another folder. */
  onChooseFolder?: () => void;
  /** Folder selection: take the suggested folder. */
  onAuthorize?: () => void;
}

type GrantType = Exclude<PermissionRequestType, "folder-select">;

const ICONS: Record<PermissionRequestType, { icon: ReactNode; tint: string }> = {
  workspace: { icon: <Folder className="size-5 text-amber-600" />, tint: "bg-amber-50" },
  shell: { icon: <Terminal className="size-5 text-orange-600" />, tint: "bg-orange-50" },
  "file-write": { icon: <FilePen className="size-5 text-blue-600" />, tint: "bg-blue-50" },
  "file-read": { icon: <FolderOpen className="size-5 text-green-600" />, tint: "bg-green-50" },
  "folder-select": { icon: <Folder className="size-5 text-tarvolen-clay" />, tint: "bg-tarvolen-clay-bg" },
};

function grantTexts(t: Messages, type: GrantType) {
  switch (type) {
    case "workspace":
      return t.permission.workspace;
    case "shell":
      return t.permission.shell;
    case "file-write":
      return t.permission.fileWrite;
    case "file-read":
      return t.permission.fileRead;
  }
}

const DURATIONS: readonly GrantDuration[] = ["once", "session", "24h", "always"];

function CapabilityList({ heading, items }: { heading: string; items: readonly string[] }) {
  return (
    <div className="mt-4">
      <div className="text-[12.5px] font-medium text-tarvolen-text-secondary">{heading}</div>
      <ul className="m-0 mt-2 list-none space-y-1.5 p-0">
        {items.map((item) => (
          <li key={item} className="flex items-center gap-2 text-[13px] text-tarvolen-text-secondary">
            <Check className="size-3.5 shrink-0 text-tarvolen-success" />
            {item}
          </li>
        ))}
      </ul>
    </div>
  );
}

function Warning({ children }: { children: string }) {
  return (
    <div className="mt-4 rounded-lg border border-amber-200 bg-amber-50 px-3 py-2 text-[12.5px] leading-relaxed text-amber-800">
      {children}
    </div>
  );
}

function GrantDialog({ request, onAllow, onDeny }: PermissionRequestDialogProps & { request: { type: GrantType } }) {
  const { t } = useI18n();
  const texts = grantTexts(t, request.type);
  const p = t.permission;
  const [duration, setDuration] = useState<GrantDuration>("session");
  const [askingAlways, setAskingAlways] = useState(false);
  const durationLabel: Record<GrantDuration, string> = {
    once: p.durationOnce,
    session: p.durationSession,
    "24h": p.duration24h,
    always: p.durationAlways,
  };
  const allowLabel: Record<GrantDuration, string> = {
    once: p.allowOnceButton,
    session: p.allowSessionButton,
    "24h": p.allow24hButton,
    always: p.allowAlwaysButton,
  };
  const look = ICONS[request.type];

  const allow = () => {
    if (duration === "always") setAskingAlways(true);
    else onAllow(duration);
  };

  return (
    <ApprovalDialog
      testId="permission-request-dialog"
      onDismiss={onDeny}
      icon={look.icon}
      iconClassName={look.tint}
      title={texts.title}
      description={texts.description}
    >
      {request.path && <MonoBox testId="permission-request-path">{request.path}</MonoBox>}
      <CapabilityList heading={p.tarvolenCanDo} items={texts.capabilities} />
      <Warning>{texts.warning}</Warning>
      <div className="mt-4">
        <div className="text-[12.5px] font-medium text-tarvolen-text-secondary">{p.durationLabel}</div>
        <div role="radiogroup" className="mt-2 grid grid-cols-4 gap-1 rounded-lg bg-tarvolen-bg-muted p-1">
          {DURATIONS.map((value) => (
            <button
              key={value}
              type="button"
              role="radio"
              aria-checked={duration === value}
              disabled={askingAlways}
              onClick={() => setDuration(value)}
              className={cn(
                "h-7 rounded-md text-[12px] transition-colors disabled:opacity-60",
                duration === value
                  ? "bg-white font-medium text-tarvolen-text-primary shadow-xs"
                  : "text-tarvolen-text-tertiary hover:text-tarvolen-text-primary",
              )}
            >
              {durationLabel[value]}
            </button>
          ))}
        </div>
      </div>
      {askingAlways && (
        <p data-testid="permission-always-question" className="mt-4 mb-0 text-[13px] font-medium text-red-600">
          {p.durationAlwaysConfirm}
        </p>
      )}
      <div className="mt-6 flex items-center justify-end gap-2">
        {askingAlways ? (
          <>
            <Button variant="outline" onClick={() => setAskingAlways(false)}>
              {t.common.cancel}
            </Button>
            <button type="button" className={solidButton("bg-red-600 text-white hover:bg-red-700")} onClick={() => onAllow("always")}>
              {t.common.confirm}
            </button>
          </>
        ) : (
          <>
            <Button variant="outline" onClick={onDeny}>
              {p.deny}
            </Button>
            <Button data-testid="permission-allow" onClick={allow}>
              {allowLabel[duration]}
            </Button>
          </>
        )}
      </div>
    </ApprovalDialog>
  );
}

function FolderSelectDialog({ request, onDeny, onChooseFolder, onAuthorize }: PermissionRequestDialogProps) {
  const { t } = useI18n();
  const texts = t.permission.folderSelect;
  const look = ICONS["folder-select"];
  if (!request.path) {
    return (
      <ApprovalDialog
        testId="permission-request-dialog"
        onDismiss={onDeny}
        icon={look.icon}
        iconClassName={look.tint}
        title={texts.title}
        description={texts.description}
      >
        <Button size="lg" className="mt-6 w-full" onClick={onChooseFolder}>
          <FolderOpen className="size-4" />
          {texts.selectButton}
        </Button>
        <p className="mt-3 mb-0 text-center text-[12px] text-tarvolen-text-muted">{texts.hint}</p>
      </ApprovalDialog>
    );
  }
  return (
    <ApprovalDialog
      testId="permission-request-dialog"
      onDismiss={onDeny}
      icon={ICONS.workspace.icon}
      iconClassName={ICONS.workspace.tint}
      title={texts.authorizeTitle}
      description={texts.authorizeDescription}
    >
      <MonoBox testId="permission-request-path">{request.path}</MonoBox>
      <CapabilityList heading={t.permission.tarvolenCanDo} items={texts.authorizeCapabilities} />
      <Warning>{texts.authorizeWarning}</Warning>
      <div className="mt-6 flex items-center justify-end gap-2">
        <Button variant="outline" onClick={onDeny}>
          {t.permission.deny}
        </Button>
        <Button onClick={onAuthorize}>{texts.authorizeButton}</Button>
      </div>
      <button
        type="button"
        onClick={onChooseFolder}
        className="mx-auto mt-3 text-[12.5px] text-tarvolen-text-tertiary underline-offset-4 transition-colors hover:text-tarvolen-clay hover:underline"
      >
        {texts.chooseDifferent}
      </button>
    </ApprovalDialog>
  );
}

export function PermissionRequestDialog(props: PermissionRequestDialogProps) {
  const { request } = props;
  if (request.type === "folder-select") return <FolderSelectDialog {...props} />;
  return <GrantDialog {...props} request={{ ...request, type: request.type }} />;
}
