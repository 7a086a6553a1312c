// Connects the modules that sit above the agent loop and hear of its turns
// (for now the usage statistics). Runs once, when the root view's module
// loads, so every link is in place before the first run.

import { connectUsageStats } from "./usage";

let connected = false;

export function connectAppLinks(): void {
  if (connected) return;
  connected = true;
  connectUsageStats();
}
