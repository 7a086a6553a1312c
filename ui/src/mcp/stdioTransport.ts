// The MCP library's transport for a local server: the page cannot start
// processes, so the native process table runs the server and frames its
// standard streams as lines; each line of standard output is one JSON-RPC
// message.

import type { Transport } from "@modelcontextprotocol/sdk/shared/transport.js";
import type { JSONRPCMessage } from "@modelcontextprotocol/sdk/types.js";
import { errorText, invoke, listen, type UnlistenFn } from "../platform";

export interface StdioProcessConfig {
  command: string;
  args: string[];
  env: Record<string, string>;
}

const BASE36 = "0123456789abcdefghijklmnopqrstuvwxyz";

/** "mcp-", the time in milliseconds, a dash and six random base-36 characters. */
export function newProcessId(): string {
  let suffix = "";
  for (let i = 0; i < 6; i++) suffix += BASE36[Math.floor(Math.random() * 36)];
  return `mcp-${Date.now()}-${suffix}`;
}

// The native process table outlives a reload of the page, and the new page
// connects its servers anew: the processes a page started are noted in the
// session's storage (which a reload keeps) so the next page can end them.
const PAGE_PROCESSES_KEY = "tarvolen-mcp-processes";

function pageProcesses(): string[] {
  try {
    const ids: unknown = JSON.parse(sessionStorage.getItem(PAGE_PROCESSES_KEY) ?? "[]");
    return Array.isArray(ids) ? ids.filter((id): id is string => typeof id === "string") : [];
  } catch {
    return [];
  }
}

function notePageProcesses(ids: string[]): void {
  try {
    if (ids.length === 0) sessionStorage.removeItem(PAGE_PROCESSES_KEY);
    else sessionStorage.setItem(PAGE_PROCESSES_KEY, JSON.stringify(ids));
  } catch {
    // Without the note a reload leaves the processes to the program's exit.
  }
}

/** Kills the local servers an earlier page of this window left running. */
export async function killEarlierPageProcesses(): Promise<void> {
  const ids = pageProcesses();
  notePageProcesses([]);
  await Promise.all(ids.map((id) => invoke("mcp_kill", { id }).catch((error: unknown) => console.warn(`[MCP] Could not end ${id}:`, errorText(error)))));
}

export class BackendStdioTransport implements Transport {
  readonly processId = newProcessId();
  onmessage?: (message: JSONRPCMessage) => void;
  onerror?: (error: Error) => void;
  onclose?: () => void;
  onstderr?: (line: string) => void;
  private subscriptions: UnlistenFn[] = [];
  private killed = false;
  private closeReported = false;

  constructor(readonly config: StdioProcessConfig) {}

  async start(): Promise<void> {
    const id = this.processId;
    // Listening comes first: a server may speak as soon as it runs.
    this.subscriptions = await Promise.all([
      listen<string>(`mcp-msg-${id}`, ({ payload }) => this.receive(payload)),
      listen<string>(`mcp-err-${id}`, ({ payload }) => {
        console.warn(`[MCP stderr] ${payload}`);
        this.onstderr?.(payload);
      }),
      listen<string>(`mcp-close-${id}`, () => this.reportClose()),
    ]);
    try {
      await invoke("mcp_spawn", { id, command: this.config.command, args: this.config.args, env: this.config.env });
    } catch (error) {
      this.unsubscribe();
      throw new Error(errorText(error));
    }
    notePageProcesses([...pageProcesses(), id]);
  }

  private receive(line: string): void {
    let message: JSONRPCMessage;
    try {
      message = JSON.parse(line) as JSONRPCMessage;
    } catch {
      this.onerror?.(new Error(`Failed to parse MCP message: ${line}`));
      return;
    }
    this.onmessage?.(message);
  }

  async send(message: JSONRPCMessage): Promise<void> {
    try {
      await invoke("mcp_write", { id: this.processId, message: JSON.stringify(message) });
    } catch (error) {
      throw new Error(errorText(error));
    }
  }

  /** Stops listening, kills the process, and reports the close (once) like an exit of the server would. */
  async close(): Promise<void> {
    this.unsubscribe();
    if (!this.killed) {
      this.killed = true;
      notePageProcesses(pageProcesses().filter((id) => id !== this.processId));
      try {
        await invoke("mcp_kill", { id: this.processId });
      } catch (error) {
        this.reportClose();
        throw new Error(errorText(error));
      }
    }
    this.reportClose();
  }

  private reportClose(): void {
    if (this.closeReported) return;
    this.closeReported = true;
    this.onclose?.();
  }

  private unsubscribe(): void {
    for (const unlisten of this.subscriptions.splice(0)) unlisten();
  }
}
