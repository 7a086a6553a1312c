// The interface's only door to the native side. Everything else imports from
// here and never touches the page's globals; unit tests install the in-memory
// fake from "./fake" in place of the host's page API.

export type { BridgeEvent, InvokeArgs, UnlistenFn } from "./bridge";
export { NO_BRIDGE, errorText } from "./bridge";
export { invoke } from "./core";
export { emit, emitTo, listen } from "./event";
export { currentWindowLabel } from "./window";
export { app } from "./app";
export { os } from "./os";
export { path } from "./path";
