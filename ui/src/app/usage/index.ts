export { UsageStatsPanel } from "./UsageStatsPanel";
export { connectUsageStats } from "./connect";
export { loadUsageStats } from "./loader";
export type { UsageDayRecord, UsageEntry, UsageTotals, UsagePeriod } from "./usageStats";
