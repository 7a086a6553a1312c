// The "usage" tab of the settings view. Its body comes with the store, which
// loads on first use; until then the panel keeps its place empty.

import { useUsageStatsModule } from "./loader";

export function UsageStatsPanel() {
  const module = useUsageStatsModule();
  if (!module) return <div data-testid="usage-stats-panel" aria-busy="true" className="min-h-40" />;
  return <module.UsageStatsView />;
}
