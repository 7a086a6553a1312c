// What the diagnostics ask of a module built on its own: the upload of a
// bundle. That module connects its part here when it loads
// (`connectDiagnostics`); until then the stand-in answers an upload that has
// nowhere to go.

import { createLinkRegistry } from "../../../base/linkRegistry";

export interface DiagnosticLinks {
  /** Sends a bundle to the developers; rejects with the reason when it cannot. */
  uploadBundle(bytes: Uint8Array, fileName: string): Promise<void>;
}

/** The upload's failure while no destination is configured. */
export const NO_UPLOAD_DESTINATION = "no_console_url";

function defaults(): DiagnosticLinks {
  return {
    uploadBundle: () => Promise.reject(new Error(NO_UPLOAD_DESTINATION)),
  };
}

const registry = createLinkRegistry<DiagnosticLinks>(defaults);

export const connectDiagnostics = registry.connect;
export const diagnosticLinks = registry.current;
export const resetDiagnosticLinks = registry.reset;
