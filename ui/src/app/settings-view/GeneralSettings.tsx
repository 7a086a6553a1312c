// The preferences panel: interface language, what closing the window does,
// behaviour sensing and computer use. The two machine-access switches only
// turn on after a probe shows the needed permission is there.

import { useState } from "react";
import { Activity, Globe, LogOut, MonitorSmartphone, Trash2 } from "lucide-react";
import { errorText, invoke, os } from "../../platform";
import { useI18n, useSettingsStore, type CloseAction, type LanguageSetting } from "../../settings";
import { cn } from "../../components/cn";
import { Switch } from "../../components/Switch";
import { createLogger } from "../../base/logger";
import { addToast } from "../../base/toastStore";
import { clearBehaviorData, probeActiveWindow } from "./behaviorSensor";
import { Card, DANGER_TEXT_BUTTON, InlineChoice, PanelHeader, SettingRow } from "./settingsUi";

const log = createLogger("GeneralSettings");

/** Whether screen capture works here; called with no arguments as a permission check. */
async function probeScreenCapture(): Promise<boolean> {
  try {
    await invoke("capture_screen", {});
    return true;
  } catch {
    return false;
  }
}

/**
 * A switch that turns off at once but on only when its probe answers; it is
 * disabled while the probe runs, and a failed probe leaves it off and says why.
 */
function useProbedSwitch(probe: () => Promise<boolean>, set: (on: boolean) => void, denied: () => { title: string; message: string }) {
  const [probing, setProbing] = useState(false);
  const change = async (next: boolean) => {
    if (!next) {
      set(false);
      return;
    }
    setProbing(true);
    const allowed = await probe();
    setProbing(false);
    if (allowed) set(true);
    else addToast({ type: "error", ...denied() });
  };
  return { probing, change };
}

export function GeneralSettings() {
  const { t } = useI18n();
  const s = t.settings;
  const language = useSettingsStore((st) => st.language);
  const closeAction = useSettingsStore((st) => st.closeAction);
  const sensorEnabled = useSettingsStore((st) => st.behaviorSensorEnabled);
  const computerUseEnabled = useSettingsStore((st) => st.computerUseEnabled);
  const settings = useSettingsStore.getState;
  // macOS asks the user to grant a privacy permission; on X11 there is nothing
  // to grant, only a display to reach.
  const macOS = os.platform() === "macos";
  const sensor = useProbedSwitch(probeActiveWindow, (on) => settings().setBehaviorSensorEnabled(on), () =>
    macOS
      ? { title: s.behaviorSensorPermissionDenied, message: s.behaviorSensorPermissionGuide }
      : { title: s.behaviorSensorUnavailable, message: s.behaviorSensorUnavailableGuide },
  );
  const computerUse = useProbedSwitch(probeScreenCapture, (on) => settings().setComputerUseEnabled(on), () =>
    macOS
      ? { title: s.computerUsePermissionDenied, message: s.computerUsePermissionGuide }
      : { title: s.computerUseUnavailable, message: s.computerUseUnavailableGuide },
  );

  const clearData = async () => {
    try {
      await clearBehaviorData();
      addToast({ type: "success", title: s.behaviorSensorCleared });
    } catch (error) {
      log.warn("Clearing behavior data failed:", errorText(error));
      addToast({ type: "error", title: s.behaviorSensorClearFailed, message: errorText(error) });
    }
  };

  return (
    <div data-testid="general-settings">
      <PanelHeader title={s.general} description={s.generalDescription} />
      <Card className="py-0">
        <SettingRow
          icon={<Globe />}
          title={s.language}
          control={
            <InlineChoice<LanguageSetting>
              label={s.language}
              testId="language-choice"
              value={language}
              onChange={(value) => settings().setLanguage(value)}
              // The two language names stay in their own language.
              options={[
                { value: "system", label: s.followSystem },
                { value: "zh-CN", label: "简体中文" },
                { value: "en-US", label: "English" },
              ]}
            />
          }
        />
        <SettingRow
          icon={<LogOut />}
          title={s.closeWindowBehavior}
          control={
            <InlineChoice<CloseAction>
              label={s.closeWindowBehavior}
              testId="close-action-choice"
              value={closeAction}
              onChange={(value) => settings().setCloseAction(value)}
              options={[
                { value: "ask", label: s.closeWindowAsk },
                { value: "minimize", label: s.closeWindowMinimize },
                { value: "quit", label: s.closeWindowQuit },
              ]}
            />
          }
        />
        <SettingRow
          icon={<Activity />}
          title={s.behaviorSensor}
          description={s.behaviorSensorDesc}
          control={
            <Switch
              size="lg"
              checked={sensorEnabled}
              disabled={sensor.probing}
              onChange={(next) => void sensor.change(next)}
              aria-label={s.behaviorSensor}
              data-testid="behavior-sensor-switch"
            />
          }
        >
          {sensorEnabled && (
            <button type="button" data-testid="behavior-sensor-clear" className={cn(DANGER_TEXT_BUTTON, "ml-7 mt-2")} onClick={() => void clearData()}>
              <Trash2 className="size-3.5" />
              {s.behaviorSensorClearData}
            </button>
          )}
        </SettingRow>
        <SettingRow
          icon={<MonitorSmartphone />}
          title={s.computerUse}
          description={s.computerUseDesc}
          control={
            <Switch
              size="lg"
              checked={computerUseEnabled}
              disabled={computerUse.probing}
              onChange={(next) => void computerUse.change(next)}
              aria-label={s.computerUse}
              data-testid="computer-use-switch"
            />
          }
        />
      </Card>
    </div>
  );
}
