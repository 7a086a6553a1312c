// What the diagnostics read from modules built on their own: the scheduled
// tasks and the upload of a bundle. Those modules connect their part here
// when they load (`connectDiagnostics`); until then the stand-ins answer no
// tasks and an upload that has nowhere to go.

import { createLinkRegistry } from "../../../base/linkRegistry";

/** One scheduled task as the bundle summarises it. */
export interface DiagnosticScheduledTask {
  id: string;
  status: string;
  skillName?: string;
  lastRunAt?: number | null;
  nextRunAt?: number | null;
}

export interface DiagnosticLinks {
  scheduledTasks(): DiagnosticScheduledTask[];
  /** Sends a bundle to the developers; rejects with the reason when it cannot. */
  uploadBundle(bytes: Uint8Array, fileName: string): Promise<void>;
}

/** The upload's failure while no destination is configured. */
export const NO_UPLOAD_DESTINATION = "no_console_url";

function defaults(): DiagnosticLinks {
  return {
    scheduledTasks: () => [],
    uploadBundle: () => Promise.reject(new Error(NO_UPLOAD_DESTINATION)),
  };
}

const registry = createLinkRegistry<DiagnosticLinks>(defaults);

export const connectDiagnostics = registry.connect;
export const diagnosticLinks = registry.current;
export const resetDiagnosticLinks = registry.reset;
