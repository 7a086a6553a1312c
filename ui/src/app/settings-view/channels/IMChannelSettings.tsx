// The "IM Channels" tab: one card per channel (its connection, session
// behaviour and access control, each field written through at once), the
// form that adds a channel, and the channel's live status.

import { useEffect, useState, type KeyboardEvent, type ReactNode } from "react";
import { ChevronDown, Plus, Trash2, X } from "lucide-react";
import {
  platformDisplayName,
  platformOptions,
  triggerLinks,
  useIMChannelStore,
  type IMCapability,
  type IMChannelConfig,
  type IMResponseMode,
} from "../../../channels";
import { TRIGGER_SERVER_PORT } from "../../../automation";
import { useI18n, type Messages } from "../../../settings";
import { Button } from "../../../components/Button";
import { cn } from "../../../components/cn";
import { ConfirmDialog } from "../../../components/ConfirmDialog";
import { Input } from "../../../components/Input";
import { SelectMenu } from "../../../components/SelectMenu";
import { Switch } from "../../../components/Switch";
import { CopyButton } from "../../../components/CopyButton";
import { PanelHeader, DANGER_TEXT_BUTTON } from "../settingsUi";

const PORT_REFRESH_MS = 5_000;
const MAX_TIMEOUT_MINUTES = 1440;

export function capabilityOptions(t: Messages): { value: IMCapability; label: string }[] {
  const im = t.imChannel;
  return [
    { value: "chat_only", label: im.capabilityChatOnly },
    { value: "read_tools", label: im.capabilityReadTools },
    { value: "safe_tools", label: im.capabilitySafeTools },
    { value: "full", label: im.capabilityFull },
  ];
}

/** The trigger server's port (the default while none runs), followed while the view is open. */
export function useTriggerServerPort(): number {
  const [port, setPort] = useState<number>(TRIGGER_SERVER_PORT);
  useEffect(() => {
    let live = true;
    const read = () =>
      void triggerLinks()
        .getServerPort()
        .then((p) => live && setPort(p ?? TRIGGER_SERVER_PORT), () => undefined);
    read();
    const timer = setInterval(read, PORT_REFRESH_MS);
    return () => {
      live = false;
      clearInterval(timer);
    };
  }, []);
  return port;
}

function Field({ label, hint, children }: { label: string; hint?: string; children: ReactNode }) {
  return (
    <label className="block">
      <span className="mb-1 block text-[12.5px] font-medium text-tarvolen-text-secondary">{label}</span>
      {children}
      {hint && <span className="mt-1 block text-[11.5px] leading-relaxed text-tarvolen-text-muted">{hint}</span>}
    </label>
  );
}

function Group({ title, children }: { title: string; children: ReactNode }) {
  return (
    <div className="space-y-3 border-t border-tarvolen-border pt-3 first:border-t-0 first:pt-0">
      <div className="text-[12px] font-semibold tracking-wide text-tarvolen-text-tertiary">{title}</div>
      {children}
    </div>
  );
}

function StatusDot({ status }: { status: string }) {
  return (
    <span
      data-testid="im-channel-status"
      data-status={status}
      className={cn("inline-block size-2 shrink-0 rounded-full", status === "connected" ? "bg-green-500" : status === "error" ? "bg-red-500" : "bg-gray-300")}
    />
  );
}

function AllowedUsers({ channel }: { channel: IMChannelConfig }) {
  const { t } = useI18n();
  const [draft, setDraft] = useState("");
  const update = (allowedUsers: string[]) => useIMChannelStore.getState().updateChannel(channel.id, { allowedUsers });
  const onKey = (event: KeyboardEvent<HTMLInputElement>) => {
    if (event.key !== "Enter") return;
    event.preventDefault();
    const id = draft.trim();
    if (id && !channel.allowedUsers.includes(id)) update([...channel.allowedUsers, id]);
    setDraft("");
  };
  return (
    <div className="flex min-h-9 flex-wrap items-center gap-1.5 rounded-lg border border-tarvolen-border px-2 py-1.5">
      {channel.allowedUsers.map((user) => (
        <span key={user} data-testid="im-allowed-user" className="inline-flex items-center gap-1 rounded-md bg-tarvolen-bg-subtle px-2 py-0.5 text-[12px]">
          {user}
          <button type="button" aria-label="×" onClick={() => update(channel.allowedUsers.filter((u) => u !== user))} className="text-tarvolen-text-muted hover:text-tarvolen-text-primary">
            <X className="size-3" />
          </button>
        </span>
      ))}
      <input
        data-testid="im-allowed-user-input"
        value={draft}
        onChange={(e) => setDraft(e.target.value)}
        onKeyDown={onKey}
        placeholder={channel.allowedUsers.length === 0 ? t.imChannel.allowedUsersPlaceholder : ""}
        className="min-w-32 flex-1 bg-transparent text-[13px] outline-none"
      />
    </div>
  );
}

/** The fields each platform's webhook callbacks are verified with: [label, field] pairs. */
export function webhookVerifyFields(platform: string, t: Messages): { label: string; field: "webhookSecret" | "webhookKey" }[] {
  const im = t.imChannel;
  if (platform === "slack") return [{ label: im.slackSigningSecret, field: "webhookSecret" }];
  if (platform === "feishu")
    return [
      { label: im.feishuVerificationToken, field: "webhookSecret" },
      { label: im.feishuEncryptKey, field: "webhookKey" },
    ];
  if (platform === "wecom")
    return [
      { label: im.wecomToken, field: "webhookSecret" },
      { label: im.wecomEncodingAesKey, field: "webhookKey" },
    ];
  return [];
}

function WebhookVerifyFields({ channel, update }: { channel: IMChannelConfig; update: (patch: Partial<IMChannelConfig>) => void }) {
  const { t } = useI18n();
  const im = t.imChannel;
  if (channel.platform === "dingtalk") return <p data-testid="im-webhook-verify-hint" className="text-[11.5px] text-tarvolen-text-muted">{im.webhookAppSecretHint}</p>;
  const fields = webhookVerifyFields(channel.platform, t);
  if (fields.length === 0) return null;
  // WeCom needs both its token and its key; the others any one of theirs.
  const unset = channel.platform === "wecom" ? fields.some(({ field }) => !channel[field]) : fields.every(({ field }) => !channel[field]);
  return (
    <>
      {fields.map(({ label, field }, i) => (
        <Field key={field} label={label} hint={i === fields.length - 1 ? (unset ? im.webhookUnverifiedHint : im.webhookVerifyHint) : undefined}>
          <Input data-testid={`im-field-${field === "webhookSecret" ? "webhook-secret" : "webhook-key"}`} type="password" value={channel[field] ?? ""} onChange={(e) => update({ [field]: e.target.value })} />
        </Field>
      ))}
    </>
  );
}

function ChannelCard({ channel, open, onToggle, onDelete, port, sessions }: {
  channel: IMChannelConfig;
  open: boolean;
  onToggle: () => void;
  onDelete: () => void;
  port: number;
  sessions: number;
}) {
  const { t, locale } = useI18n();
  const im = t.imChannel;
  const update = (patch: Partial<IMChannelConfig>) => useIMChannelStore.getState().updateChannel(channel.id, patch);
  const name = platformDisplayName(channel.platform);
  const capability = capabilityOptions(t).find((c) => c.value === channel.capability)?.label ?? channel.capability;
  const webhook = `http://127.0.0.1:${port}/im/${channel.platform}/webhook`;
  const responseMode = channel.responseMode ?? "mention_only";
  return (
    <section data-testid="im-channel-card" data-channel-id={channel.id} className="rounded-xl border border-tarvolen-border bg-white">
      <div
        role="button"
        tabIndex={0}
        data-testid="im-channel-head"
        onClick={onToggle}
        onKeyDown={(e) => (e.key === "Enter" || e.key === " ") && (e.preventDefault(), onToggle())}
        className="flex cursor-default items-center gap-2.5 px-4 py-3 outline-none focus-visible:ring-2 focus-visible:ring-tarvolen-clay-ring"
      >
        <span className="inline-flex h-6 min-w-6 items-center justify-center rounded-md bg-tarvolen-clay-bg px-1 text-[11px] font-semibold text-tarvolen-clay">{[...name].slice(0, 2).join("")}</span>
        <span data-testid="im-channel-name" className="truncate text-[14px] font-medium text-tarvolen-text-primary">{channel.name}</span>
        <StatusDot status={channel.status} />
        <span className="truncate text-[12px] text-tarvolen-text-muted">{capability}</span>
        {sessions > 0 && (
          <span data-testid="im-channel-sessions" className="shrink-0 text-[12px] text-tarvolen-text-muted">
            {im.activeSessions}: {sessions}
          </span>
        )}
        <span className="flex-1" />
        <Switch checked={channel.enabled} onChange={(enabled) => update({ enabled })} aria-label={channel.enabled ? im.disable : im.enable} data-testid="im-channel-enabled" />
        <ChevronDown className={cn("size-4 text-tarvolen-text-muted transition-transform", open && "rotate-180")} />
      </div>
      {!open && channel.status === "error" && channel.lastError && (
        // Folded, the card still says why the channel is in error, not only with a red dot.
        <div data-testid="im-channel-error-line" title={channel.lastError} className="-mt-1 truncate px-4 pb-3 text-[12px] text-red-600">
          {channel.lastError}
        </div>
      )}
      {open && (
        <div data-testid="im-channel-body" className="space-y-4 border-t border-tarvolen-border px-4 py-4">
          <Group title={im.groupConnection}>
            <Field label={im.channelName}>
              <Input data-testid="im-field-name" value={channel.name} onChange={(e) => update({ name: e.target.value })} />
            </Field>
            <Field label={im.appId}>
              <Input data-testid="im-field-app-id" value={channel.appId} onChange={(e) => update({ appId: e.target.value })} />
            </Field>
            <Field label={im.appSecret}>
              <Input data-testid="im-field-app-secret" type="password" value={channel.appSecret} onChange={(e) => update({ appSecret: e.target.value })} />
            </Field>
            <WebhookVerifyFields channel={channel} update={update} />
            <Field label={im.webhookUrl} hint={im.webhookUrlHint}>
              <div className="flex items-center gap-1 rounded-lg border border-tarvolen-border bg-tarvolen-bg-subtle px-2.5 py-1.5">
                <code data-testid="im-webhook-url" className="min-w-0 flex-1 truncate text-[12px]">{webhook}</code>
                <CopyButton text={webhook} testId="im-webhook-copy" />
              </div>
            </Field>
          </Group>
          <Group title={im.groupBehavior}>
            <Field label={im.responseMode} hint={responseMode === "all_messages" ? im.responseAllMessagesHint : im.responseMentionOnlyHint}>
              <SelectMenu
                aria-label={im.responseMode}
                value={responseMode}
                onChange={(value) => update({ responseMode: value as IMResponseMode })}
                options={[
                  { value: "mention_only", label: im.responseMentionOnly },
                  { value: "all_messages", label: im.responseAllMessages },
                ]}
              />
            </Field>
            <Field label={im.capability}>
              <SelectMenu aria-label={im.capability} value={channel.capability} onChange={(value) => update({ capability: value as IMCapability })} options={capabilityOptions(t)} />
            </Field>
            <Field label={locale === "zh-CN" ? `${im.sessionTimeout}（${im.sessionTimeoutMinutes}）` : `${im.sessionTimeout} (${im.sessionTimeoutMinutes})`} hint={im.timeoutHint}>
              <Input
                data-testid="im-field-timeout"
                type="number"
                min={0}
                max={MAX_TIMEOUT_MINUTES}
                value={channel.sessionTimeoutMinutes}
                onChange={(e) => {
                  const minutes = e.target.value.trim() === "" ? 0 : Math.round(Number(e.target.value));
                  if (Number.isFinite(minutes)) update({ sessionTimeoutMinutes: Math.min(MAX_TIMEOUT_MINUTES, Math.max(0, minutes)) });
                }}
              />
            </Field>
          </Group>
          <Group title={im.groupAccess}>
            <Field label={im.allowedUsers} hint={im.allowedUsersHint}>
              <AllowedUsers channel={channel} />
            </Field>
          </Group>
          {channel.lastError && (
            <div data-testid="im-channel-error" className="rounded-lg bg-red-50 px-3 py-2 text-[12px] text-red-700">
              {channel.lastError}
            </div>
          )}
          <div className="flex justify-end">
            <button type="button" data-testid="im-channel-delete" onClick={onDelete} className={DANGER_TEXT_BUTTON}>
              <Trash2 className="size-3.5" />
              {t.common.delete}
            </button>
          </div>
        </div>
      )}
    </section>
  );
}

function AddChannelForm({ onDone }: { onDone: () => void }) {
  const { t } = useI18n();
  const im = t.imChannel;
  const [name, setName] = useState("");
  const [platform, setPlatform] = useState("feishu");
  const [appId, setAppId] = useState("");
  const [appSecret, setAppSecret] = useState("");
  const [capability, setCapability] = useState<IMCapability>("safe_tools");
  const ready = name.trim() !== "" && appId.trim() !== "" && appSecret.trim() !== "";
  const save = () => {
    if (!ready) return;
    useIMChannelStore.getState().addChannel({ platform, name: name.trim(), appId: appId.trim(), appSecret: appSecret.trim(), capability });
    setName("");
    setAppId("");
    setAppSecret("");
    setCapability("safe_tools");
    onDone();
  };
  return (
    <section data-testid="im-add-form" className="space-y-3 rounded-xl border border-tarvolen-border bg-white p-4">
      <div className="text-[14px] font-medium text-tarvolen-text-primary">{im.addChannel}</div>
      <Field label={im.channelName}>
        <Input data-testid="im-add-name" value={name} placeholder={im.channelNamePlaceholder} onChange={(e) => setName(e.target.value)} />
      </Field>
      <Field label={im.platform}>
        <div className="flex flex-wrap gap-1.5">
          {platformOptions().map((option) => (
            <button
              key={option.value}
              type="button"
              data-testid={`im-add-platform-${option.value}`}
              aria-pressed={platform === option.value}
              onClick={() => setPlatform(option.value)}
              className={cn(
                "rounded-lg border px-3 py-1.5 text-[12.5px] transition-colors",
                platform === option.value ? "border-tarvolen-clay bg-tarvolen-clay-bg text-tarvolen-clay" : "border-tarvolen-border text-tarvolen-text-secondary hover:bg-tarvolen-bg-hover",
              )}
            >
              {option.label}
            </button>
          ))}
        </div>
      </Field>
      <Field label={im.appId}>
        <Input data-testid="im-add-app-id" value={appId} placeholder={im.appIdPlaceholder} onChange={(e) => setAppId(e.target.value)} />
      </Field>
      <Field label={im.appSecret}>
        <Input data-testid="im-add-app-secret" type="password" value={appSecret} placeholder={im.appSecretPlaceholder} onChange={(e) => setAppSecret(e.target.value)} />
      </Field>
      <Field label={im.capability}>
        <SelectMenu aria-label={im.capability} value={capability} onChange={(value) => setCapability(value as IMCapability)} options={capabilityOptions(t)} />
      </Field>
      <div className="flex justify-end gap-2">
        <Button variant="outline" size="sm" data-testid="im-add-cancel" onClick={onDone}>
          {t.common.cancel}
        </Button>
        <Button size="sm" data-testid="im-add-save" disabled={!ready} onClick={save}>
          {t.common.save}
        </Button>
      </div>
    </section>
  );
}

export function IMChannelSettings() {
  const { t } = useI18n();
  const im = t.imChannel;
  const channels = useIMChannelStore((s) => s.channels);
  const sessions = useIMChannelStore((s) => s.sessions);
  const [openId, setOpenId] = useState<string | null>(null);
  const [adding, setAdding] = useState(false);
  const [deleting, setDeleting] = useState<string | null>(null);
  const port = useTriggerServerPort();
  const list = Object.values(channels);
  const sessionCount = (id: string) => Object.values(sessions).filter((s) => s.channelId === id).length;

  return (
    <div data-testid="im-channel-settings">
      <PanelHeader title={im.title} description={im.description} />
      <div className="space-y-3">
        {list.length === 0 && !adding && (
          <div data-testid="im-empty" className="rounded-xl border border-dashed border-tarvolen-border px-6 py-10 text-center">
            <div className="text-[14px] font-medium text-tarvolen-text-secondary">{im.noChannels}</div>
            <div className="mt-1 text-[12.5px] text-tarvolen-text-muted">{im.noChannelsHint}</div>
          </div>
        )}
        {list.map((channel) => (
          <ChannelCard
            key={channel.id}
            channel={channel}
            open={openId === channel.id}
            onToggle={() => setOpenId(openId === channel.id ? null : channel.id)}
            onDelete={() => setDeleting(channel.id)}
            port={port}
            sessions={sessionCount(channel.id)}
          />
        ))}
        {adding ? (
          <AddChannelForm onDone={() => setAdding(false)} />
        ) : (
          <Button variant="outline" size="sm" data-testid="im-add-open" onClick={() => setAdding(true)}>
            <Plus className="size-4" />
            {im.addChannel}
          </Button>
        )}
      </div>
      <ConfirmDialog
        open={deleting !== null}
        title={t.common.delete}
        message={im.deleteConfirm}
        confirmText={t.common.delete}
        cancelText={t.common.cancel}
        variant="danger"
        onCancel={() => setDeleting(null)}
        onConfirm={() => {
          if (deleting) useIMChannelStore.getState().removeChannel(deleting);
          if (openId === deleting) setOpenId(null);
          setDeleting(null);
        }}
      />
    </div>
  );
}
