// The settings page and what the rest of the interface needs of it.

export { SettingsView, SETTINGS_TABS } from "./SettingsView";
export { SETTINGS_PANELS } from "./settingsPanels";
export { startBehaviorSensor, stopBehaviorSensor } from "./behaviorSensor";
