// Adds a server, or edits one: by a form, or by pasting the JSON
// configuration of another MCP client.

import { useState } from "react";
import type { McpServerConfig } from "../../../mcp";
import { useI18n } from "../../../settings";
import { Button } from "../../../components/Button";
import { cn } from "../../../components/cn";
import { DialogShell } from "../../../components/Dialog";
import { Input, Textarea } from "../../../components/Input";
import { asReplacement, configFromForm, EMPTY_FORM, formFromConfig, formReady, jsonFromConfig, parseJsonConfig, type ServerForm } from "./mcpPanelModel";

export type DialogSubject = { mode: "add" } | { mode: "edit"; config: McpServerConfig };

export interface McpServerDialogProps {
  subject: DialogSubject;
  onClose: () => void;
  /** The servers to keep; `replacing` names the edited server (its name stays). */
  onSave: (configs: McpServerConfig[], replacing: string | null) => void;
}

const fieldLabel = "mb-1.5 block text-[13px] font-medium text-tarvolen-text-secondary";

export function McpServerDialog({ subject, onClose, onSave }: McpServerDialogProps) {
  const { t } = useI18n();
  const tb = t.toolbox;
  const editing = subject.mode === "edit" ? subject.config : null;
  const [mode, setMode] = useState<"form" | "json">("form");
  const [form, setForm] = useState<ServerForm>(() => (editing ? formFromConfig(editing) : EMPTY_FORM));
  const [json, setJson] = useState(() => (editing ? jsonFromConfig(editing) : ""));
  const [jsonError, setJsonError] = useState<string | null>(null);
  const change = (part: Partial<ServerForm>) => setForm((f) => ({ ...f, ...part }));

  const ready = mode === "form" ? formReady(form) : json.trim() !== "";

  function save() {
    if (mode === "form") {
      if (!formReady(form)) return;
      const config = configFromForm(editing ? { ...form, name: editing.name } : form);
      onSave([config], editing?.name ?? null);
      return;
    }
    const parsed = parseJsonConfig(json);
    if ("error" in parsed) {
      setJsonError(parsed.error === "invalid" ? tb.jsonConfigInvalid : tb.jsonConfigEmpty);
      return;
    }
    if (editing) {
      const config = parsed.configs.find((c) => c.name === editing.name) ?? parsed.configs[0];
      onSave([asReplacement({ ...config, name: editing.name })], editing.name);
    } else {
      onSave(parsed.configs, null);
    }
  }

  return (
    <DialogShell
      open
      onClose={onClose}
      title={editing ? tb.mcpEdit : tb.addCustomServer}
      showClose
      testId="mcp-dialog"
      className="max-w-[520px]"
      footer={
        <>
          <Button variant="outline" onClick={onClose}>
            {t.common.cancel}
          </Button>
          <Button disabled={!ready} onClick={save} data-testid="mcp-dialog-save">
            {editing ? t.common.save : tb.add}
          </Button>
        </>
      }
    >
      <div className="mt-4 flex gap-1 rounded-lg bg-tarvolen-bg-muted p-1" role="tablist">
        {(["form", "json"] as const).map((m) => (
          <button
            key={m}
            type="button"
            role="tab"
            aria-selected={mode === m}
            onClick={() => setMode(m)}
            data-testid={`mcp-dialog-mode-${m}`}
            className={cn(
              "h-7 flex-1 rounded-md text-[12px]",
              mode === m ? "bg-white font-medium text-tarvolen-text-primary shadow-sm" : "text-tarvolen-text-tertiary hover:text-tarvolen-text-primary",
            )}
          >
            {m === "form" ? tb.formMode : tb.jsonMode}
          </button>
        ))}
      </div>

      <div className="mt-4 flex min-h-0 flex-col gap-4 overflow-y-auto">
        {mode === "form" ? (
          <>
            <div>
              <label className={fieldLabel} htmlFor="mcp-form-name">
                {tb.serverName}
              </label>
              <Input
                id="mcp-form-name"
                value={form.name}
                disabled={editing !== null}
                onChange={(e) => change({ name: e.target.value })}
                data-testid="mcp-form-name"
              />
            </div>
            <div>
              <span className={fieldLabel}>{tb.transportType}</span>
              <div className="flex gap-2" role="radiogroup" aria-label={tb.transportType}>
                {(["stdio", "http"] as const).map((kind) => (
                  <button
                    key={kind}
                    type="button"
                    role="radio"
                    aria-checked={form.transport === kind}
                    onClick={() => change({ transport: kind })}
                    data-testid={`mcp-form-transport-${kind}`}
                    className={cn(
                      "h-8 flex-1 rounded-lg border text-[12px]",
                      form.transport === kind
                        ? "border-tarvolen-clay bg-tarvolen-bg-muted font-medium text-tarvolen-text-primary"
                        : "border-tarvolen-border text-tarvolen-text-secondary hover:border-tarvolen-border-hover",
                    )}
                  >
                    {kind === "stdio" ? tb.transportStdio : tb.transportHttp}
                  </button>
                ))}
              </div>
            </div>
            {form.transport === "stdio" ? (
              <>
                <div>
                  <label className={fieldLabel} htmlFor="mcp-form-command">
                    {tb.serverCommand}
                  </label>
                  <Input id="mcp-form-command" value={form.command} onChange={(e) => change({ command: e.target.value })} data-testid="mcp-form-command" />
                </div>
                <div>
                  <label className={fieldLabel} htmlFor="mcp-form-args">
                    {tb.serverArgs}
                  </label>
                  <Input id="mcp-form-args" value={form.args} onChange={(e) => change({ args: e.target.value })} data-testid="mcp-form-args" />
                </div>
                <div>
                  <label className={fieldLabel} htmlFor="mcp-form-env">
                    Env (JSON)
                  </label>
                  <Textarea
                    id="mcp-form-env"
                    rows={3}
                    className="font-mono text-[12px]"
                    value={form.env}
                    placeholder={tb.mcpEnvPlaceholder}
                    onChange={(e) => change({ env: e.target.value })}
                    data-testid="mcp-form-env"
                  />
                </div>
              </>
            ) : (
              <>
                <div>
                  <label className={fieldLabel} htmlFor="mcp-form-url">
                    URL
                  </label>
                  <Input
                    id="mcp-form-url"
                    value={form.url}
                    placeholder={tb.mcpUrlPlaceholder}
                    onChange={(e) => change({ url: e.target.value })}
                    data-testid="mcp-form-url"
                  />
                </div>
                <div>
                  <label className={fieldLabel} htmlFor="mcp-form-headers">
                    Headers (JSON)
                  </label>
                  <Textarea
                    id="mcp-form-headers"
                    rows={3}
                    className="font-mono text-[12px]"
                    value={form.headers}
                    placeholder={tb.mcpHeadersPlaceholder}
                    onChange={(e) => change({ headers: e.target.value })}
                    data-testid="mcp-form-headers"
                  />
                </div>
              </>
            )}
          </>
        ) : (
          <div>
            <label className={fieldLabel} htmlFor="mcp-json">
              {tb.jsonConfigLabel}
            </label>
            <Textarea
              id="mcp-json"
              rows={10}
              className="font-mono text-[12px]"
              value={json}
              placeholder={tb.jsonConfigPlaceholder}
              onChange={(e) => {
                setJson(e.target.value);
                setJsonError(null);
              }}
              data-testid="mcp-json"
            />
            <p className="mt-1.5 mb-0 text-[12px] text-tarvolen-text-muted">{tb.jsonConfigHint}</p>
            {jsonError && (
              <p data-testid="mcp-json-error" className="mt-1.5 mb-0 text-[12px] text-red-600">
                {jsonError}
              </p>
            )}
          </div>
        )}
      </div>
    </DialogShell>
  );
}
