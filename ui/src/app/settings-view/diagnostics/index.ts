// The diagnostic page and what other modules need of it: its store.

export { DiagnosticPanel } from "./DiagnosticPanel";
export { useDiagnosticStore, DIAGNOSTIC_STORAGE_KEY, type DiagnosticState } from "./diagnosticStore";
export type { DiagnosticAction, DiagnosticCategory, DiagnosticResult, DiagnosticStatus } from "./types";
