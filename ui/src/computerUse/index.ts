// The computer-use interface: the `computer` tool, the session's status with
// its limits and abort wiring, and the connections that let the agent's
// executor and the chat store (which sit below this floor) drive them.

import { connectTools, registerInOrder } from "../agent/tools";
import { connectChatStore } from "../conversations/chatStoreLinks";
import { computerTool, setDeferAutoScreenshot, setWindowHiddenByBatch } from "./computerTool";
import {
  incrementComputerUseStep,
  isSessionWindowHidden,
  pauseComputerUseStatus,
  setComputerUseActive,
  setCurrentAction,
  setSessionWindowHidden,
} from "./computerUseStatus";
import { confirmComputerUse } from "./consent";

export { computerTool, MAX_SCREENSHOT_WIDTH, setDeferAutoScreenshot, setWindowHiddenByBatch, type ScreenshotResult } from "./computerTool";
export {
  ABORT_EVENT,
  ABORT_SHORTCUT,
  STATUS_EVENT,
  abortComputerUse,
  checkCUSessionLimits,
  getCUStatusSnapshot,
  incrementComputerUseStep,
  isSessionWindowHidden,
  pauseComputerUseStatus,
  setComputerUseActive,
  setCurrentAction,
  setSessionWindowHidden,
  subscribeCUStatus,
  type CUStatus,
  type CUStatusSnapshot,
} from "./computerUseStatus";
export { confirmComputerUse } from "./consent";

/** Hands the session and the tool's batch flags to the executor and the chat store. */
export function connectComputerUse(): void {
  connectTools({
    confirmComputerUse,
    isSessionWindowHidden,
    setSessionWindowHidden,
    setComputerUseActive,
    setWindowHiddenByBatch,
    setDeferAutoScreenshot,
    setCurrentAction,
    incrementComputerUseStep,
    pauseComputerUseStatus,
  });
  connectChatStore({ endComputerUseSession: () => setComputerUseActive(false) });
}

/** Offers the tool to the model; runs with the start-up registration of the built-in tools. */
export function registerComputerTool(): void {
  registerInOrder([computerTool]);
}
