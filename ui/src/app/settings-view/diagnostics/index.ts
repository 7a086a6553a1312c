// The diagnostic page and what other modules need of it: its store, and the
// links through which the scheduler and an upload destination make
// themselves known.

export { DiagnosticPanel } from "./DiagnosticPanel";
export { useDiagnosticStore, DIAGNOSTIC_STORAGE_KEY, type DiagnosticState } from "./diagnosticStore";
export {
  connectDiagnostics,
  type DiagnosticLinks,
  type DiagnosticScheduledTask,
} from "./diagnosticLinks";
export type { DiagnosticAction, DiagnosticCategory, DiagnosticResult, DiagnosticStatus } from "./types";
