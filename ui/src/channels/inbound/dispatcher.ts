// Listens for instant messages from the native side (the trigger server's
// webhooks and the Feishu long connection) and hands each to the IM triggers
// first, then to the channel router.

import { errorText, listen, type UnlistenFn } from "../../platform";
import { createLogger } from "../../base/logger";
import { triggerLinks } from "../triggerLinks";
import { parseInboundEvent } from "./parsers";
import { imChannelRouter } from "./router";

const log = createLogger("InboundDispatcher");

let unlisten: UnlistenFn | null = null;
let generation = 0;

export async function dispatchInboundEvent(platform: string, payload: unknown): Promise<void> {
  const message = parseInboundEvent(platform, payload);
  if (!message) return;
  const taken = await triggerLinks().tryMatchIMTriggers(message);
  if (taken > 0) {
    log.info(`Message routed to trigger engine (${taken} trigger(s))`);
    return;
  }
  imChannelRouter.dispatchMessage(message);
}

export async function startInboundDispatcher(): Promise<void> {
  const mine = ++generation;
  const stop = await listen<{ platform?: unknown; payload?: unknown }>("im-inbound-event", (event) => {
    const { platform, payload } = event.payload ?? {};
    if (typeof platform !== "string") return;
    dispatchInboundEvent(platform, payload).catch((error: unknown) => log.error("Dispatch failed:", errorText(error)));
  });
  if (mine !== generation) {
    stop();
    return;
  }
  unlisten?.();
  unlisten = stop;
  log.info("Started");
}

export function stopInboundDispatcher(): void {
  generation += 1;
  unlisten?.();
  unlisten = null;
  log.info("Stopped");
}
