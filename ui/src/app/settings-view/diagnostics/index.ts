// The diagnostic page and what other modules need of it: its store, and the
// link through which an upload destination makes itself known.

export { DiagnosticPanel } from "./DiagnosticPanel";
export { useDiagnosticStore, DIAGNOSTIC_STORAGE_KEY, type DiagnosticState } from "./diagnosticStore";
export { connectDiagnostics, type DiagnosticLinks } from "./diagnosticLinks";
export type { DiagnosticAction, DiagnosticCategory, DiagnosticResult, DiagnosticStatus } from "./types";
