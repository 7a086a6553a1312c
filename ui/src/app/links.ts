// Connects the modules that sit above the agent loop and hear of its turns or
// drive its tools (the usage statistics, the computer-use session). Runs once,
// when the background services' module loads, so every link is in place before
// the first run.

import { connectComputerUse } from "../computerUse";
import { connectUsageStats } from "./usage";

let connected = false;

export function connectAppLinks(): void {
  if (connected) return;
  connected = true;
  connectUsageStats();
  connectComputerUse();
}
