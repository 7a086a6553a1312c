// Test helpers of the automation: a fixed time zone (Berlin, which changes
// to and from summer time), and the stores put back to empty.

import { afterAll } from "vitest";
import { useScheduleStore } from "./schedule/scheduleStore";
import { useTriggerStore } from "./triggers/triggerStore";
import { resetTriggerSecrets } from "./triggers/triggerSecrets";
import { clearIMTriggerReplies } from "./triggers/policy";

/** Runs the file's tests in `zone`; the zone before is back after them. */
export function inTimeZone(zone = "Europe/Berlin"): void {
  const before = process.env.TZ;
  process.env.TZ = zone;
  afterAll(() => {
    if (before === undefined) delete process.env.TZ;
    else process.env.TZ = before;
  });
}

export function resetAutomationStores(): void {
  useScheduleStore.setState({ tasks: {}, activeTaskId: null, selectedTaskId: null, showEditor: false, editingTaskId: null });
  useTriggerStore.setState({ triggers: {}, selectedTriggerId: null, showEditor: false, editingTriggerId: null, editorTemplateDefaults: null });
  resetTriggerSecrets();
  clearIMTriggerReplies();
}
