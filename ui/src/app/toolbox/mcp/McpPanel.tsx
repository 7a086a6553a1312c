// The toolbox's MCP tab: the user's servers and the example servers on the
// left, the selected one on the right (its state, tools and log, with test,
// connect, edit and remove), and the add/edit dialog.

import { useEffect, useMemo, useState, type ReactNode } from "react";
import { ChevronDown, ChevronRight, FileText, Loader2, Pencil, Plug, Trash2, Wrench } from "lucide-react";
import {
  configForConnecting,
  exampleTexts,
  exampleToConfig,
  isRemoteConfig,
  mcpManager,
  mcpServerExamples,
  useMcpStore,
  type McpEntryStatus,
  type McpLogEntry,
  type McpServerConfig,
  type McpServerEntry,
  type McpServerExample,
  type McpTestResult,
} from "../../../mcp";
import { errorText } from "../../../platform";
import { shortenForDisplay } from "../../../base/displayText";
import { useI18n, useSettingsStore } from "../../../settings";
import { Button } from "../../../components/Button";
import { cn } from "../../../components/cn";
import { Input } from "../../../components/Input";
import { ToolboxPanelHead } from "../agents/PanelHead";
import { ListGroup } from "../ListGroup";
import { McpServerDialog, type DialogSubject } from "./McpServerDialog";
import { effectiveSelection, mcpLists, selectionAfterRemoval, shownMap, type McpSelection } from "./mcpPanelModel";

const LOG_REREAD_MS = 2_000;

const STATE_COLOURS: Record<McpEntryStatus, string> = {
  reconnecting: "animate-pulse text-orange-500",
  connecting: "animate-pulse text-amber-500",
  connected: "text-green-600",
  error: "text-red-500",
  disconnected: "text-tarvolen-text-placeholder",
};

function StateIcon({ status }: { status: McpEntryStatus | null }) {
  return <Plug data-status={status ?? "none"} className={cn("size-4 shrink-0", status ? STATE_COLOURS[status] : "text-tarvolen-text-placeholder")} />;
}

type TestState = McpTestResult | "testing";

/** Texts of a setup hint with its web addresses as links (opened in the browser). */
function linkify(text: string): ReactNode[] {
  return text.split(/(https?:\/\/[^\s，。）)]+)/).map((part, i) =>
    /^https?:\/\//.test(part) ? (
      <a key={i} href={part} target="_blank" rel="noreferrer" className="text-tarvolen-clay underline">
        {part}
      </a>
    ) : (
      part
    ),
  );
}

export function McpPanel() {
  const { t } = useI18n();
  const tb = t.toolbox;
  const servers = useMcpStore((s) => s.servers);
  const query = useSettingsStore((s) => s.toolboxSearchQuery);
  const [chosen, setChosen] = useState<McpSelection>(null);
  const [busy, setBusy] = useState<string | null>(null);
  const [errors, setErrors] = useState<Record<string, string>>({});
  const [tests, setTests] = useState<Record<string, TestState>>({});
  const [installing, setInstalling] = useState<string | null>(null);
  const [typedArgs, setTypedArgs] = useState<Record<string, Record<number, string>>>({});
  const [typedEnv, setTypedEnv] = useState<Record<string, Record<string, string>>>({});
  const [dialog, setDialog] = useState<DialogSubject | null>(null);

  const lists = useMemo(() => mcpLists(servers, query), [servers, query]);
  const selection = effectiveSelection(chosen, servers, lists);
  const selectionKey = selection ? ("server" in selection ? `s:${selection.server}` : `e:${selection.example}`) : "";

  const setError = (name: string, error: string | null) =>
    setErrors((all) => {
      const next = { ...all };
      if (error === null) delete next[name];
      else next[name] = error;
      return next;
    });
  const setTest = (name: string, test: TestState | null) =>
    setTests((all) => {
      const next = { ...all };
      if (test === null) delete next[name];
      else next[name] = test;
      return next;
    });

  /** Connects and turns a failure into the server's connection error here. */
  async function connect(name: string) {
    setBusy(name);
    try {
      await useMcpStore.getState().connectServer(name);
      const entry = useMcpStore.getState().servers[name];
      if (entry?.status === "error") setError(name, entry.error ?? "");
    } finally {
      setBusy((current) => (current === name ? null : current));
    }
  }

  async function toggleConnection(entry: McpServerEntry) {
    const name = entry.config.name;
    setError(name, null);
    setTest(name, null);
    if (entry.status === "connected") {
      setBusy(name);
      try {
        await useMcpStore.getState().disconnectServer(name);
      } catch (error) {
        setError(name, errorText(error));
      } finally {
        setBusy(null);
      }
    } else {
      await connect(name);
    }
  }

  async function test(entry: McpServerEntry) {
    const name = entry.config.name;
    setError(name, null);
    setTest(name, "testing");
    const result = await mcpManager.testConnection(await configForConnecting(entry.config));
    setTest(name, result);
    if (result.success) useMcpStore.getState().clearServerError(name);
  }

  function remove(name: string) {
    const selected = selection && "server" in selection && selection.server === name;
    if (selected) setChosen(selectionAfterRemoval(name, lists.mine));
    setError(name, null);
    setTest(name, null);
    // The store disconnects it (failures only logged) as it goes.
    useMcpStore.getState().removeServer(name);
  }

  async function install(example: McpServerExample) {
    setInstalling(example.id);
    const config = exampleToConfig(example, typedArgs[example.id] ?? {}, typedEnv[example.id] ?? {});
    useMcpStore.getState().addServer(config);
    setChosen({ server: config.name });
    try {
      await connect(config.name);
      const entry = useMcpStore.getState().servers[config.name];
      if (entry?.status === "error") console.error("Failed to connect MCP server:", entry.error);
    } finally {
      setInstalling(null);
      setTypedArgs((all) => ({ ...all, [example.id]: {} }));
      setTypedEnv((all) => ({ ...all, [example.id]: {} }));
    }
  }

  /** The dialog's result: the servers to keep and connect; `replacing` when an existing one was edited. */
  async function saveFromDialog(configs: McpServerConfig[], replacing: string | null) {
    setDialog(null);
    const store = useMcpStore.getState();
    if (replacing) {
      await store.disconnectServer(replacing).catch(() => undefined);
      const [config] = configs;
      store.updateServer(replacing, { ...config, name: replacing });
      setChosen({ server: replacing });
      setError(replacing, null);
      setTest(replacing, null);
      await connect(replacing);
      return;
    }
    for (const config of configs) store.addServer(config);
    if (configs[0]) setChosen({ server: configs[0].name });
    await Promise.all(configs.map((config) => connect(config.name)));
  }

  const selectedEntry = selection && "server" in selection ? servers[selection.server] : undefined;
  const selectedExample = selection && "example" in selection ? mcpServerExamples.find((e) => e.id === selection.example) : undefined;
  const nothing = lists.mine.length === 0 && lists.examples.length === 0;

  return (
    <div data-testid="mcp-panel" className="flex h-full min-h-0">
      <div className="flex w-72 shrink-0 flex-col border-r border-tarvolen-border">
        <ToolboxPanelHead title={tb.mcp} menuLabel={tb.addCustomServer} testId="mcp" onAdd={() => setDialog({ mode: "add" })} />
        <div className="min-h-0 flex-1 overflow-y-auto px-2 pb-3">
          {nothing ? (
            <p data-testid="mcp-empty" className="px-3 py-6 text-center text-[13px] text-tarvolen-text-muted">
              {tb.noServersConnected}
            </p>
          ) : (
            <>
              <ListGroup title={tb.myServers} count={lists.mine.length} testId="mcp-group-mine">
                {lists.mine.map((entry) => (
                  <Row
                    key={entry.config.name}
                    testId={`mcp-server-row-${entry.config.name}`}
                    name={entry.config.name}
                    status={entry.status}
                    selected={selectionKey === `s:${entry.config.name}`}
                    onSelect={() => setChosen({ server: entry.config.name })}
                  />
                ))}
              </ListGroup>
              <ListGroup title={tb.exampleServers} count={lists.examples.length} testId="mcp-group-examples">
                {lists.examples.map((row) =>
                  row.kind === "server" ? (
                    <Row
                      key={row.example.id}
                      testId={`mcp-server-row-${row.entry.config.name}`}
                      name={row.entry.config.name}
                      status={row.entry.status}
                      selected={selectionKey === `s:${row.entry.config.name}`}
                      onSelect={() => setChosen({ server: row.entry.config.name })}
                    />
                  ) : (
                    <Row
                      key={row.example.id}
                      testId={`mcp-example-row-${row.example.id}`}
                      name={row.example.name}
                      status={null}
                      selected={selectionKey === `e:${row.example.id}`}
                      onSelect={() => setChosen({ example: row.example.id })}
                    />
                  ),
                )}
              </ListGroup>
            </>
          )}
        </div>
      </div>
      <div className="min-w-0 flex-1 overflow-y-auto">
        {selectedEntry && (
          <ServerDetail
            key={selectionKey}
            entry={selectedEntry}
            busy={busy === selectedEntry.config.name}
            error={errors[selectedEntry.config.name] ?? (selectedEntry.status === "error" ? selectedEntry.error : undefined)}
            test={tests[selectedEntry.config.name]}
            onToggleConnection={() => void toggleConnection(selectedEntry)}
            onTest={() => void test(selectedEntry)}
            onEdit={() => setDialog({ mode: "edit", config: selectedEntry.config })}
            onRemove={() => remove(selectedEntry.config.name)}
          />
        )}
        {selectedExample && (
          <ExampleDetail
            key={selectionKey}
            example={selectedExample}
            installing={installing === selectedExample.id}
            args={typedArgs[selectedExample.id] ?? {}}
            env={typedEnv[selectedExample.id] ?? {}}
            onArg={(index, value) => setTypedArgs((all) => ({ ...all, [selectedExample.id]: { ...all[selectedExample.id], [index]: value } }))}
            onEnv={(name, value) => setTypedEnv((all) => ({ ...all, [selectedExample.id]: { ...all[selectedExample.id], [name]: value } }))}
            onInstall={() => void install(selectedExample)}
          />
        )}
      </div>
      {dialog && <McpServerDialog subject={dialog} onClose={() => setDialog(null)} onSave={(configs, replacing) => void saveFromDialog(configs, replacing)} />}
    </div>
  );
}

function Row({ name, status, selected, onSelect, testId }: { name: string; status: McpEntryStatus | null; selected: boolean; onSelect: () => void; testId: string }) {
  return (
    <button
      type="button"
      data-testid={testId}
      aria-current={selected}
      onClick={onSelect}
      className={cn("flex w-full items-center gap-2 rounded-lg px-2 py-2 text-left transition-colors", selected ? "bg-tarvolen-bg-hover" : "hover:bg-tarvolen-bg-hover")}
    >
      <StateIcon status={status} />
      <span className="min-w-0 flex-1 truncate text-[13px] text-tarvolen-text-primary">{name}</span>
    </button>
  );
}

function stateText(status: McpEntryStatus, tb: ReturnType<typeof useI18n>["t"]["toolbox"]): string {
  switch (status) {
    case "reconnecting":
      return tb.reconnecting;
    case "connecting":
      return tb.connecting;
    case "connected":
      return tb.connected;
    case "error":
      return tb.mcpStatusError;
    default:
      return tb.disconnected;
  }
}

function ServerDetail({
  entry,
  busy,
  error,
  test,
  onToggleConnection,
  onTest,
  onEdit,
  onRemove,
}: {
  entry: McpServerEntry;
  busy: boolean;
  error: string | undefined;
  test: TestState | undefined;
  onToggleConnection: () => void;
  onTest: () => void;
  onEdit: () => void;
  onRemove: () => void;
}) {
  const { t, format, plural } = useI18n();
  const tb = t.toolbox;
  const { config, status, tools } = entry;
  const [toolsOpen, setToolsOpen] = useState(false);
  const [logOpen, setLogOpen] = useState(false);
  const remote = isRemoteConfig(config);
  const connecting = busy || status === "connecting" || status === "reconnecting";
  const testing = test === "testing";
  const extra = remote ? shownMap(config.headers) : shownMap(config.env);

  return (
    <div data-testid="mcp-server-detail" className="mx-auto max-w-3xl px-8 py-6">
      <div className="flex flex-wrap items-center gap-3">
        <StateIcon status={status} />
        <h3 className="min-w-0 flex-1 truncate text-[20px] font-semibold text-tarvolen-text-primary">{config.name}</h3>
        <div className="flex shrink-0 flex-wrap items-center gap-2">
          <Button size="sm" variant="outline" aria-pressed={logOpen} onClick={() => setLogOpen((v) => !v)} data-testid="mcp-logs-toggle">
            <FileText className="size-3.5" />
            {tb.viewLogs}
          </Button>
          <Button size="sm" variant="outline" onClick={onEdit} data-testid="mcp-edit">
            <Pencil className="size-3.5" />
            {tb.mcpEdit}
          </Button>
          <Button size="sm" variant="outline" disabled={testing || connecting} onClick={onTest} data-testid="mcp-test">
            {testing && <Loader2 className="size-3.5 animate-spin" />}
            {tb.testConnection}
          </Button>
          <Button size="sm" disabled={connecting} onClick={onToggleConnection} data-testid="mcp-connect">
            {connecting ? tb.connecting : status === "connected" ? tb.disconnect : tb.connect}
          </Button>
          <Button size="icon-sm" variant="ghost" aria-label={tb.mcpRemove} onClick={onRemove} data-testid="mcp-remove">
            <Trash2 className="size-4" />
          </Button>
        </div>
      </div>

      <p data-testid="mcp-server-status" data-status={status} className={cn("mt-2 text-[13px]", STATE_COLOURS[status].replace("animate-pulse", ""))}>
        {status === "disconnected" && entry.ended ? tb.mcpProcessEnded : stateText(status, tb)}
      </p>
      {status === "disconnected" && entry.ended && (
        // Why it is gone, and the button that brings it back.
        <div data-testid="mcp-server-ended" className="mt-1 text-[12px] text-tarvolen-text-secondary">
          {entry.ended.lastErrorLine && (
            <p data-testid="mcp-server-ended-error" className="m-0 break-words font-mono">
              {format(tb.mcpProcessEndedLastError, { error: shortenForDisplay(entry.ended.lastErrorLine) })}
            </p>
          )}
          <p className="m-0">{tb.mcpProcessEndedHint}</p>
        </div>
      )}
      {error && (
        <pre data-testid="mcp-error" className="mt-2 whitespace-pre-wrap break-words rounded-lg bg-red-50 px-3 py-2 font-mono text-[12px] text-red-600">
          {error}
        </pre>
      )}
      {test && test !== "testing" && (
        <p data-testid="mcp-test-result" className={cn("mt-2 text-[13px]", test.success ? "text-green-600" : "text-red-600")}>
          {test.success ? `${tb.testSuccess} ${plural(tb.mcpTestToolCount, test.toolCount ?? 0, { count: test.toolCount ?? 0 })}` : test.error || tb.testFailed}
        </p>
      )}

      <dl className="mt-6 space-y-5 text-[13px]">
        {remote ? (
          <Field label={tb.mcpUrl}>
            <code data-testid="mcp-server-target" className="break-all font-mono text-[12px]">
              {config.url}
            </code>
          </Field>
        ) : (
          <Field label={tb.mcpCommand}>
            <code data-testid="mcp-server-target" className="break-all font-mono text-[12px]">
              {[config.command ?? "", ...(config.args ?? [])].join(" ")}
            </code>
          </Field>
        )}
        {extra && (
          <Field label={remote ? tb.mcpHeaders : tb.mcpEnv}>
            <code data-testid="mcp-server-extra" className="break-all font-mono text-[12px]">
              {extra}
            </code>
          </Field>
        )}
      </dl>

      {status === "connected" && tools.length > 0 && (
        <section className="mt-6">
          <button
            type="button"
            aria-expanded={toolsOpen}
            onClick={() => setToolsOpen((v) => !v)}
            data-testid="mcp-tools-toggle"
            className="flex items-center gap-1 text-[13px] font-medium text-tarvolen-text-secondary hover:text-tarvolen-text-primary"
          >
            {toolsOpen ? <ChevronDown className="size-3.5" /> : <ChevronRight className="size-3.5" />}
            {tb.mcpAvailableTools} ({tools.length})
          </button>
          {toolsOpen && (
            <ul className="m-0 mt-2 list-none space-y-1 p-0">
              {tools.map((tool) => (
                <li key={tool.name} data-testid="mcp-tool-row" className="flex gap-2 rounded-lg px-2 py-1.5 hover:bg-tarvolen-bg-muted">
                  <Wrench className="mt-0.5 size-3.5 shrink-0 text-tarvolen-text-muted" />
                  <span className="min-w-0">
                    <span className="block font-mono text-[12px] text-tarvolen-text-primary">{tool.name}</span>
                    {tool.description && <span className="block text-[12px] text-tarvolen-text-muted">{tool.description}</span>}
                  </span>
                </li>
              ))}
            </ul>
          )}
        </section>
      )}

      {logOpen && <ServerLog name={config.name} />}
    </div>
  );
}

/** Follows the manager's notifications and reads again every two seconds. */
function ServerLog({ name }: { name: string }) {
  const { t } = useI18n();
  const [entries, setEntries] = useState<McpLogEntry[]>(() => mcpManager.getServerLogs(name));
  useEffect(() => {
    const read = () => setEntries(mcpManager.getServerLogs(name));
    read();
    const unsubscribe = mcpManager.subscribe(read);
    const timer = setInterval(read, LOG_REREAD_MS);
    return () => {
      unsubscribe();
      clearInterval(timer);
    };
  }, [name]);

  return (
    <section data-testid="mcp-log" className="mt-6 max-h-80 overflow-y-auto rounded-xl border border-tarvolen-border bg-tarvolen-bg-muted p-3 font-mono text-[12px]">
      {entries.length === 0 ? (
        <p className="m-0 text-tarvolen-text-muted">{t.toolbox.noLogs}</p>
      ) : (
        entries.map((entry, i) => (
          <div
            key={`${entry.timestamp}-${i}`}
            data-testid="mcp-log-entry"
            data-level={entry.level}
            className={cn(
              "whitespace-pre-wrap break-words",
              entry.level === "error" ? "text-red-600" : entry.level === "warn" ? "text-amber-600" : "text-tarvolen-text-secondary",
            )}
          >
            <span className="text-tarvolen-text-muted">{new Date(entry.timestamp).toLocaleTimeString()}</span>{" "}
            <span data-testid="mcp-log-message">{entry.message}</span>
          </div>
        ))
      )}
    </section>
  );
}

function ExampleDetail({
  example,
  installing,
  args,
  env,
  onArg,
  onEnv,
  onInstall,
}: {
  example: McpServerExample;
  installing: boolean;
  args: Record<number, string>;
  env: Record<string, string>;
  onArg: (index: number, value: string) => void;
  onEnv: (name: string, value: string) => void;
  onInstall: () => void;
}) {
  const { t } = useI18n();
  const tb = t.toolbox;
  const texts = exampleTexts(example, t);
  const configurable = example.configurableArgs ?? [];
  const variables = example.requiredEnvVars ?? [];
  const remote = example.transport === "http" || Boolean(example.url);
  return (
    <div data-testid="mcp-example-detail" className="mx-auto max-w-3xl px-8 py-6">
      <div className="flex items-center gap-3">
        <StateIcon status={null} />
        <h3 className="min-w-0 flex-1 truncate text-[20px] font-semibold text-tarvolen-text-primary">{example.name}</h3>
        {remote && <span className="rounded bg-tarvolen-bg-muted px-1.5 py-0.5 text-[11px] text-tarvolen-text-muted">HTTP</span>}
        <Button size="sm" disabled={installing} onClick={onInstall} data-testid="mcp-install">
          {installing && <Loader2 className="size-3.5 animate-spin" />}
          {tb.install}
        </Button>
      </div>
      <dl className="mt-6 space-y-5 text-[13px]">
        <Field label={tb.mcpDescription}>{texts.description}</Field>
        {texts.setupHint && (
          <Field label="">
            <span data-testid="mcp-setup-hint">{linkify(texts.setupHint)}</span>
          </Field>
        )}
        {(configurable.length > 0 || variables.length > 0) && (
          <Field label={tb.serverArgs}>
            <div className="flex flex-col gap-3">
              {configurable.map((arg) => (
                <label key={arg.index} className="flex flex-col gap-1">
                  <span className="text-[12px] text-tarvolen-text-secondary">{texts.argLabel}</span>
                  <Input
                    value={args[arg.index] ?? ""}
                    placeholder={arg.placeholder}
                    onChange={(e) => onArg(arg.index, e.target.value)}
                    data-testid={`mcp-example-arg-${arg.index}`}
                  />
                </label>
              ))}
              {variables.map((variable) => (
                <label key={variable.name} className="flex flex-col gap-1">
                  <span className="text-[12px] text-tarvolen-text-secondary">{variable.label}</span>
                  <Input
                    type="password"
                    autoComplete="off"
                    value={env[variable.name] ?? ""}
                    placeholder={variable.placeholder}
                    onChange={(e) => onEnv(variable.name, e.target.value)}
                    data-testid={`mcp-example-env-${variable.name}`}
                  />
                  {texts.envDescription && <span className="text-[12px] text-tarvolen-text-muted">{linkify(texts.envDescription)}</span>}
                </label>
              ))}
            </div>
          </Field>
        )}
      </dl>
    </div>
  );
}

function Field({ label, children }: { label: string; children: ReactNode }) {
  return (
    <div>
      {label && <dt className="mb-1.5 text-[12px] font-medium text-tarvolen-text-muted">{label}</dt>}
      <dd className="leading-relaxed text-tarvolen-text-primary">{children}</dd>
    </div>
  );
}
