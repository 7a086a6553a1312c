// What the diagnostics read from modules built on their own: the MCP
// servers with their live state, the scheduled tasks, and the upload of a
// bundle. Those modules connect their part here when they load
// (`connectDiagnostics`); until then the stand-ins answer no servers, no
// tasks, and an upload that has nowhere to go.

import { createLinkRegistry } from "../../../base/linkRegistry";

/** One configured MCP server as the checks and the bundle see it. */
export interface DiagnosticMcpServer {
  config: {
    name: string;
    enabled: boolean;
    transport?: string;
    url?: string;
    headers?: Record<string, string>;
    args?: string[];
  };
  /** "connected", "error", "connecting", "disconnected"... */
  status: string;
  error?: string;
  /** Known once the server has listed its tools. */
  tools?: readonly { name: string }[];
  lastConnectedAt?: number;
}

/** One scheduled task as the bundle summarises it. */
export interface DiagnosticScheduledTask {
  id: string;
  status: string;
  skillName?: string;
  lastRunAt?: number | null;
  nextRunAt?: number | null;
}

export interface DiagnosticLinks {
  mcpServers(): DiagnosticMcpServer[];
  scheduledTasks(): DiagnosticScheduledTask[];
  /** Sends a bundle to the developers; rejects with the reason when it cannot. */
  uploadBundle(bytes: Uint8Array, fileName: string): Promise<void>;
}

/** The upload's failure while no destination is configured. */
export const NO_UPLOAD_DESTINATION = "no_console_url";

function defaults(): DiagnosticLinks {
  return {
    mcpServers: () => [],
    scheduledTasks: () => [],
    uploadBundle: () => Promise.reject(new Error(NO_UPLOAD_DESTINATION)),
  };
}

const registry = createLinkRegistry<DiagnosticLinks>(defaults);

export const connectDiagnostics = registry.connect;
export const diagnosticLinks = registry.current;
export const resetDiagnosticLinks = registry.reset;
