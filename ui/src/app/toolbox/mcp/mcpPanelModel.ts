// What the MCP panel computes without drawing: the two lists and their
// selection, the add/edit dialog's form and JSON texts, and how each becomes
// a server configuration.

import { splitCommandArgs } from "../../../base/commandText";
import { exampleTexts, isRemoteConfig, mcpServerExamples, type McpServerConfig, type McpServerEntry, type McpServerExample } from "../../../mcp";

export type McpSelection = { server: string } | { example: string } | null;

/** One row of the "Examples" group: an installed example shows as its server. */
export type ExampleRow = { kind: "server"; entry: McpServerEntry; example: McpServerExample } | { kind: "example"; example: McpServerExample };

export interface McpLists {
  mine: McpServerEntry[];
  examples: ExampleRow[];
}

const EXAMPLE_NAMES = new Set(mcpServerExamples.map((example) => example.name));

const matches = (query: string, ...texts: (string | undefined)[]) => {
  const q = query.trim().toLowerCase();
  return q === "" || texts.some((text) => text?.toLowerCase().includes(q));
};

export function mcpLists(servers: Readonly<Record<string, McpServerEntry>>, query: string): McpLists {
  const mine = Object.values(servers).filter((entry) => !EXAMPLE_NAMES.has(entry.config.name) && matches(query, entry.config.name));
  const examples = mcpServerExamples
    .filter((example) => matches(query, example.name, exampleTexts(example).description))
    .map((example): ExampleRow => {
      const entry = servers[example.name];
      return entry ? { kind: "server", entry, example } : { kind: "example", example };
    });
  return { mine, examples };
}

function rowSelection(row: ExampleRow): McpSelection {
  return row.kind === "server" ? { server: row.entry.config.name } : { example: row.example.id };
}

/**
 * What is shown: the chosen item while it exists; a server that went away
 * gives way to its example; with nothing chosen, the first own server, else
 * the first example entry.
 */
export function effectiveSelection(selection: McpSelection, servers: Readonly<Record<string, McpServerEntry>>, lists: McpLists): McpSelection {
  if (selection && "server" in selection) {
    const name = selection.server;
    if (servers[name]) return selection;
    const example = mcpServerExamples.find((e) => e.name === name);
    if (example) return { example: example.id };
  } else if (selection) {
    const id = selection.example;
    const example = mcpServerExamples.find((e) => e.id === id);
    if (example && servers[example.name]) return { server: example.name };
    if (example) return selection;
  }
  if (lists.mine.length > 0) return { server: lists.mine[0].config.name };
  return lists.examples.length > 0 ? rowSelection(lists.examples[0]) : null;
}

/** Where the selection goes when `removed` is taken away while selected: its example, else the previous own server, else the next. */
export function selectionAfterRemoval(removed: string, mine: readonly McpServerEntry[]): McpSelection {
  const example = mcpServerExamples.find((e) => e.name === removed);
  if (example) return { example: example.id };
  const index = mine.findIndex((entry) => entry.config.name === removed);
  const other = (index > 0 ? mine[index - 1] : undefined) ?? mine[index + 1];
  return other ? { server: other.config.name } : null;
}

// ---------------------------------------------------------------------------
// The add/edit dialog

export interface ServerForm {
  name: string;
  transport: "stdio" | "http";
  command: string;
  args: string;
  env: string;
  url: string;
  headers: string;
}

export const EMPTY_FORM: ServerForm = { name: "", transport: "stdio", command: "", args: "", env: "", url: "", headers: "" };

const pretty = (value: unknown) => JSON.stringify(value, null, 2);
const nonEmpty = (map: Record<string, string> | undefined) => (map && Object.keys(map).length > 0 ? map : undefined);

export function formFromConfig(config: McpServerConfig): ServerForm {
  const remote = isRemoteConfig(config);
  return {
    name: config.name,
    transport: remote ? "http" : "stdio",
    command: config.command ?? "",
    args: (config.args ?? []).join(" "),
    env: nonEmpty(config.env) ? pretty(config.env) : "",
    url: config.url ?? "",
    headers: nonEmpty(config.headers) ? pretty(config.headers) : "",
  };
}

/** The JSON another MCP client would hold for this server, keyed by its name. */
export function jsonFromConfig(config: McpServerConfig): string {
  const body: Record<string, unknown> = isRemoteConfig(config)
    ? { url: config.url ?? "", ...(nonEmpty(config.headers) && { headers: config.headers }) }
    : {
        command: config.command ?? "",
        ...(config.args && config.args.length > 0 && { args: config.args }),
        ...(nonEmpty(config.env) && { env: config.env }),
      };
  return pretty({ [config.name]: body });
}

function stringMap(value: unknown): Record<string, string> | undefined {
  if (value === null || typeof value !== "object" || Array.isArray(value)) return undefined;
  return Object.fromEntries(Object.entries(value as Record<string, unknown>).map(([key, item]) => [key, typeof item === "string" ? item : String(item)]));
}

/**
 * The map a JSON field gives: an empty field none (`undefined`, which clears
 * it), text that is no JSON object is ignored (the key is left out, so an
 * edit keeps what was there).
 */
function mapField(key: "env" | "headers", text: string): Partial<McpServerConfig> {
  if (text.trim() === "") return { [key]: undefined };
  try {
    const map = stringMap(JSON.parse(text));
    return map ? { [key]: map } : {};
  } catch {
    return {};
  }
}

export function formReady(form: ServerForm): boolean {
  return form.name.trim() !== "" && (form.transport === "stdio" ? form.command.trim() !== "" : form.url.trim() !== "");
}

/**
 * The configuration the form describes. Fields of the other transport are
 * cleared, so an edit that switches transport leaves nothing of the old one.
 */
export function configFromForm(form: ServerForm): McpServerConfig {
  const base = { name: form.name.trim(), transport: form.transport, enabled: true };
  if (form.transport === "stdio") {
    return { ...base, command: form.command.trim(), args: splitCommandArgs(form.args), ...mapField("env", form.env), url: undefined, headers: undefined };
  }
  return { ...base, url: form.url.trim(), ...mapField("headers", form.headers), command: undefined, args: undefined, env: undefined };
}

/** A pasted entry as the whole new configuration of an edited server: what it leaves out is cleared. */
export function asReplacement(config: McpServerConfig): McpServerConfig {
  return { command: undefined, args: undefined, env: undefined, url: undefined, headers: undefined, ...config };
}

export type JsonParse = { configs: McpServerConfig[] } | { error: "invalid" | "empty" };

/** A pasted configuration: a top-level "mcpServers" object when there is one, else the whole object; each key a server. */
export function parseJsonConfig(text: string): JsonParse {
  let parsed: unknown;
  try {
    parsed = JSON.parse(text);
  } catch {
    return { error: "invalid" };
  }
  if (parsed === null || typeof parsed !== "object" || Array.isArray(parsed)) return { error: "empty" };
  const outer = parsed as Record<string, unknown>;
  const inner = outer.mcpServers;
  const servers = inner !== null && typeof inner === "object" && !Array.isArray(inner) ? (inner as Record<string, unknown>) : outer;
  const configs: McpServerConfig[] = [];
  for (const [name, raw] of Object.entries(servers)) {
    if (raw === null || typeof raw !== "object" || Array.isArray(raw)) continue;
    const value = raw as Record<string, unknown>;
    if (typeof value.url === "string") {
      const headers = stringMap(value.headers);
      configs.push({ name, transport: "http", url: value.url, ...(headers && { headers }), enabled: true });
    } else {
      const env = stringMap(value.env);
      configs.push({
        name,
        transport: "stdio",
        command: typeof value.command === "string" ? value.command : "npx",
        args: Array.isArray(value.args) ? value.args.map(String) : [],
        ...(env && { env }),
        enabled: true,
      });
    }
  }
  return configs.length > 0 ? { configs } : { error: "empty" };
}

/** Headers or environment as the detail shows them (their values are the secret markers), or nothing when empty. */
export function shownMap(map: Record<string, string> | undefined): string | null {
  return nonEmpty(map) ? JSON.stringify(map) : null;
}
