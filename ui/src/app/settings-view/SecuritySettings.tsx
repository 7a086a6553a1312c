// The security panel: the sandbox around the agent's shell commands and its
// network isolation, the permission mode, the content safety scanner, and the
// write directories granted during this run. Weakening switches ask first;
// strengthening ones act at once.

import { useEffect, useState, type KeyboardEvent } from "react";
import { FolderLock, Info, Network, Plus, ScanSearch, ShieldCheck, ShieldQuestion, X } from "lucide-react";
import { initPlatform, platformHasSandbox, syncNetworkWhitelist } from "../../agent/sandbox";
import { formatMessage, useI18n, useSettingsStore, type PermissionMode } from "../../settings";
import { listWriteAuthorizedPaths, revokeAuthorizedPath } from "../../skills";
import { ConfirmDialog } from "../../components/ConfirmDialog";
import { Input } from "../../components/Input";
import { Switch } from "../../components/Switch";
import { Tooltip } from "../../components/Tooltip";
import { ChoiceCards, type ChoiceCard } from "./ChoiceCards";
import { Card, DANGER_TEXT_BUTTON, PanelHeader, SectionHeader, SettingRow } from "./settingsUi";

/** The proxy's built-in allowances, as the user is told about them. */
const PRESET_WHITELIST = "npm · PyPI · GitHub · GitLab · Anthropic · OpenAI · DeepSeek";

/**
 * Whether the OS-level sandbox exists here: always on macOS, on Linux when the
 * bubblewrap stand-in works. The answer is known once the platform has been
 * probed; the panel redraws when it arrives.
 */
function useSandboxAvailable(): boolean {
  const [available, setAvailable] = useState(platformHasSandbox);
  useEffect(() => {
    let live = true;
    initPlatform().then(
      () => {
        if (live) setAvailable(platformHasSandbox());
      },
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, []);
  return available;
}

type PendingConfirm = "sandbox" | "content-guard" | null;

export function SecuritySettings() {
  const { t } = useI18n();
  const s = t.settings;
  const sandboxAvailable = useSandboxAvailable();
  const sandboxEnabled = useSettingsStore((st) => st.sandboxEnabled);
  const permissionMode = useSettingsStore((st) => st.permissionMode);
  const contentGuard = useSettingsStore((st) => st.safety.enableContentGuard);
  const settings = useSettingsStore.getState;
  const [confirm, setConfirm] = useState<PendingConfirm>(null);

  const toggleSandbox = () => {
    if (sandboxEnabled) setConfirm("sandbox");
    else settings().setSandboxEnabled(true);
  };
  const changeContentGuard = (next: boolean) => {
    if (next) settings().setContentGuardEnabled(true);
    else setConfirm("content-guard");
  };
  const confirmed = () => {
    if (confirm === "sandbox") settings().setSandboxEnabled(false);
    if (confirm === "content-guard") settings().setContentGuardEnabled(false);
    setConfirm(null);
  };

  const modes: ChoiceCard<PermissionMode>[] = [
    { value: "standard", title: s.permissionModeStandard, description: s.permissionModeStandardDesc },
    { value: "smart", title: s.permissionModeSmart, description: s.permissionModeSmartDesc },
    { value: "autonomous", title: s.permissionModeAutonomous, description: s.permissionModeAutonomousDesc },
  ];

  return (
    <div data-testid="security-settings" className="flex flex-col gap-4">
      <PanelHeader title={s.sandbox} description={s.sandboxDescription} />

      {sandboxAvailable ? (
        <Card className="py-0" testId="sandbox-block">
          <div
            data-testid="sandbox-row"
            className="cursor-pointer border-b border-tarvolen-border last:border-b-0"
            onClick={toggleSandbox}
          >
            <SettingRow
              icon={<ShieldCheck />}
              title={s.sandboxProtection}
              description={s.sandboxProtectionDescription}
              control={
                <div className="flex items-center gap-2">
                  <Tooltip
                    content={
                      <span className="flex flex-col gap-1">
                        <span>{s.sandboxProtectedPaths}</span>
                        <span>{s.sandboxWritablePaths}</span>
                      </span>
                    }
                  >
                    <span
                      data-testid="sandbox-info"
                      className="text-tarvolen-text-muted"
                      onClick={(event) => event.stopPropagation()}
                    >
                      <Info className="size-3.5" />
                    </span>
                  </Tooltip>
                  <Switch
                    size="md"
                    checked={sandboxEnabled}
                    onChange={toggleSandbox}
                    aria-label={s.sandboxProtection}
                    data-testid="sandbox-switch"
                  />
                </div>
              }
            />
          </div>
          {sandboxEnabled && <NetworkIsolation />}
        </Card>
      ) : (
        <Card testId="sandbox-unavailable">
          <p className="text-[13px] font-medium text-tarvolen-text-secondary">{s.sandboxMacOSOnly}</p>
          <p className="mt-1 text-[12px] leading-relaxed text-tarvolen-text-muted">{s.sandboxAppLayerProtection}</p>
        </Card>
      )}

      <Card>
        <SectionHeader icon={ShieldQuestion} title={s.permissionMode} description={s.permissionModeDesc} />
        <ChoiceCards<PermissionMode>
          label={s.permissionMode}
          testIdPrefix="permission-mode"
          value={permissionMode}
          options={modes}
          onChange={(mode) => settings().setPermissionMode(mode)}
        />
      </Card>

      <Card className="py-0">
        <SettingRow
          icon={<ScanSearch />}
          title={s.contentGuardTitle}
          description={s.contentGuardDesc}
          control={
            <Switch
              size="md"
              checked={contentGuard}
              onChange={changeContentGuard}
              aria-label={s.contentGuardTitle}
              data-testid="content-guard-switch"
            />
          }
        />
      </Card>

      {sandboxAvailable && sandboxEnabled && <AuthorizedDirectories />}

      <ConfirmDialog
        open={confirm !== null}
        variant="danger"
        title={confirm === "sandbox" ? s.sandbox : s.contentGuardDisableTitle}
        message={confirm === "sandbox" ? s.sandboxDisableWarning : s.contentGuardDisableMessage}
        confirmText={t.common.confirm}
        cancelText={t.common.cancel}
        onConfirm={confirmed}
        onCancel={() => setConfirm(null)}
      />
    </div>
  );
}

function NetworkIsolation() {
  const { t } = useI18n();
  const s = t.settings;
  const isolation = useSettingsStore((st) => st.networkIsolationEnabled);
  const allowPrivate = useSettingsStore((st) => st.allowPrivateNetworks);
  const whitelist = useSettingsStore((st) => st.networkWhitelist);
  const settings = useSettingsStore.getState;
  const [draft, setDraft] = useState("");
  const entry = draft.trim();

  const add = () => {
    if (entry === "") return;
    if (!whitelist.includes(entry)) {
      settings().setNetworkWhitelist([...whitelist, entry]);
      void syncNetworkWhitelist();
    }
    setDraft("");
  };
  const remove = (item: string) => {
    settings().setNetworkWhitelist(whitelist.filter((w) => w !== item));
    void syncNetworkWhitelist();
  };
  const togglePrivate = (next: boolean) => {
    settings().setAllowPrivateNetworks(next);
    void syncNetworkWhitelist();
  };
  const onKeyDown = (event: KeyboardEvent<HTMLInputElement>) => {
    if (event.key === "Enter" && !event.nativeEvent.isComposing) {
      event.preventDefault();
      add();
    }
  };

  return (
    <SettingRow
      testId="network-isolation-row"
      icon={<Network />}
      title={s.networkIsolation}
      description={s.networkIsolationDescription}
      control={
        <Switch
          size="md"
          checked={isolation}
          onChange={(next) => settings().setNetworkIsolationEnabled(next)}
          aria-label={s.networkIsolation}
          data-testid="network-isolation-switch"
        />
      }
    >
      {isolation && (
        <div data-testid="network-whitelist" className="ml-7 mt-3 flex flex-col gap-3">
          <label className="flex items-center justify-between gap-3 text-[12px] text-tarvolen-text-secondary">
            <span>{s.allowPrivateNetworks}</span>
            <Switch checked={allowPrivate} onChange={togglePrivate} aria-label={s.allowPrivateNetworks} data-testid="allow-private-switch" />
          </label>
          <div>
            <div className="mb-1.5 text-[12px] font-medium text-tarvolen-text-primary">{s.networkWhitelist}</div>
            <div className="flex gap-2 text-[12px]">
              <span className="shrink-0 text-tarvolen-text-muted">{s.networkPreset}</span>
              <span className="text-tarvolen-text-secondary">{PRESET_WHITELIST}</span>
            </div>
            {whitelist.length > 0 && (
              <div className="mt-2 flex gap-2 text-[12px]">
                <span className="shrink-0 pt-1 text-tarvolen-text-muted">{s.networkCustom}</span>
                <ul className="flex flex-wrap gap-1.5">
                  {whitelist.map((item) => (
                    <li
                      key={item}
                      data-testid="whitelist-entry"
                      className="inline-flex items-center gap-1 rounded-md bg-tarvolen-bg-muted py-0.5 pl-2 pr-1 font-mono text-tarvolen-text-secondary"
                    >
                      {item}
                      <button
                        type="button"
                        aria-label={formatMessage(s.networkWhitelistRemove, { name: item })}
                        onClick={() => remove(item)}
                        className="inline-flex size-4 items-center justify-center rounded text-tarvolen-text-muted hover:bg-tarvolen-bg-hover hover:text-tarvolen-text-primary"
                      >
                        <X className="size-3" />
                      </button>
                    </li>
                  ))}
                </ul>
              </div>
            )}
            <div className="mt-2 flex gap-2">
              <Input
                data-testid="whitelist-input"
                className="h-8 font-mono"
                value={draft}
                placeholder={s.networkWhitelistPlaceholder}
                onChange={(event) => setDraft(event.target.value)}
                onKeyDown={onKeyDown}
              />
              <button
                type="button"
                data-testid="whitelist-add"
                disabled={entry === ""}
                onClick={add}
                className="inline-flex h-8 shrink-0 items-center gap-1 rounded-lg border border-tarvolen-border bg-white px-3 text-[12px] font-medium text-tarvolen-text-secondary outline-none transition-colors hover:bg-tarvolen-bg-muted focus-visible:ring-2 focus-visible:ring-tarvolen-clay-ring disabled:pointer-events-none disabled:opacity-50"
              >
                <Plus className="size-3.5" />
                {s.networkWhitelistAdd}
              </button>
            </div>
          </div>
        </div>
      )}
    </SettingRow>
  );
}

/** The write grants live in the path guard, outside React: a revoke bumps a counter to redraw. */
function AuthorizedDirectories() {
  const { t } = useI18n();
  const [, setRevision] = useState(0);
  const directories = listWriteAuthorizedPaths();
  return (
    <Card testId="authorized-directories">
      <SectionHeader icon={FolderLock} title={t.sandbox.authorizedPaths} />
      {directories.length === 0 ? (
        <p data-testid="authorized-directories-empty" className="text-[12px] text-tarvolen-text-muted">
          {t.sandbox.authorizedPathsEmpty}
        </p>
      ) : (
        <ul className="flex flex-col gap-1">
          {directories.map((directory) => (
            <li
              key={directory}
              data-testid="authorized-directory"
              className="flex items-center justify-between gap-3 rounded-lg bg-tarvolen-bg-muted px-3 py-1.5"
            >
              <span title={directory} className="min-w-0 truncate font-mono text-[12px] text-tarvolen-text-secondary">
                {directory}
              </span>
              <button
                type="button"
                className={DANGER_TEXT_BUTTON}
                onClick={() => {
                  revokeAuthorizedPath(directory);
                  setRevision((n) => n + 1);
                }}
              >
                {t.sandbox.revoke}
              </button>
            </li>
          ))}
        </ul>
      )}
    </Card>
  );
}
