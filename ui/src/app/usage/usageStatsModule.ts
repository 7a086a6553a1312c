// The part of the usage statistics that loads on first use: the store and
// the panel's body. Only ./loader imports it, and only dynamically.

export { useUsageStatsStore } from "./usageStatsStore";
export { UsageStatsView } from "./UsageStatsView";
