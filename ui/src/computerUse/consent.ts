// Computer use stays off until the user turns it on. When the agent reaches
// for the screen while the setting is off, the user is asked once per
// conversation through the command-approval dialog; only a yes turns the
// setting on, and after a no the tool tells the model the user must enable it.

import { getLoopContext, requestCommandConfirm } from "../agent/tools";
import { getMessages, useSettingsStore } from "../settings";

export const NOT_ENABLED_TEXT =
  "Error: 用户尚未开启「电脑操控」，不能截屏或操作鼠标键盘。请告诉用户：如需让塔沃AI操控电脑，请在「设置 → 偏好」中打开「电脑操控」开关。";

const declined = new Set<string>();
let asking: Promise<boolean> | null = null;

async function ask(loopId: string | undefined): Promise<boolean> {
  const texts = getMessages().commandConfirm;
  const confirm = getLoopContext(loopId)?.commandConfirmCallback ?? ((request) => requestCommandConfirm(request, loopId));
  try {
    return await confirm({ command: texts.computerUseRequest, level: "warn", reason: texts.computerUseRequestReason });
  } catch {
    return false;
  }
}

/** Whether computer use may go ahead; asks the user when the setting is off and they were not asked in this conversation. */
export async function confirmComputerUse(conversationId?: string, loopId?: string): Promise<boolean> {
  if (useSettingsStore.getState().computerUseEnabled) return true;
  const key = conversationId ?? "";
  if (declined.has(key)) return false;
  const run = getLoopContext(loopId)?.signal;
  // Calls that arrive while the question is open share its answer.
  asking ??= ask(loopId).finally(() => {
    asking = null;
  });
  const approved = await asking;
  if (approved) useSettingsStore.getState().setComputerUseEnabled(true);
  // A question closed because the run was stopped is no answer: the next run asks again.
  else if (!run?.aborted) declined.add(key);
  return approved;
}

/** Forgets the answers (tests). */
export function resetComputerUseConsent(): void {
  declined.clear();
  asking = null;
}
