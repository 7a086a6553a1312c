// Connects the modules that were built apart through their link objects
// (the loop's, the chat view's, …). Runs once, when the root view's module
// loads, so every link is in place before the first view or run uses it.

import { connectAccount } from "../settings/account";
import { connectProviderChecks } from "../settings/providerChecks";
import { connectUsageStats } from "./usage";

let connected = false;

export function connectAppLinks(): void {
  if (connected) return;
  connected = true;
  connectUsageStats();
  connectProviderChecks();
  connectAccount();
}
