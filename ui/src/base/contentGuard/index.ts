// The content guard: what the memory writer, the memory tools and the skill
// editor import.

export { INVISIBLE_UNICODE, THREAT_PATTERNS, type ThreatPattern, type ThreatSeverity } from "./patterns";
export {
  ContentSafetyError,
  evaluate,
  formatScanReport,
  isContentSafetyError,
  scanContent,
  type Finding,
  type GuardAction,
  type GuardTarget,
  type ScanOptions,
  type ScanResult,
  type ScanVerdict,
} from "./contentGuard";
