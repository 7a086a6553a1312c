// Which panel each settings tab shows. A tab without an entry here shows a
// neutral placeholder titled with its label until its panel is built.

import type { ComponentType } from "react";
import type { SystemTab } from "../../settings";
import { AccountPanel } from "./AccountPanel";
import { FeedbackPanel } from "./FeedbackPanel";
import { GeneralSettings } from "./GeneralSettings";
import { ModelsPanel } from "./ModelsPanel";
import { SecuritySettings } from "./SecuritySettings";
import { DiagnosticPanel } from "./diagnostics/DiagnosticPanel";
import { AboutPanel } from "./AboutPanel";
import { PersonalMemoryPage } from "./memory/PersonalMemoryPage";
import { SoulEditor } from "./memory/SoulEditor";
import { UsageStatsPanel } from "../usage";
import { IMChannelSettings } from "./channels/IMChannelSettings";

export const SETTINGS_PANELS: Partial<Record<SystemTab, ComponentType>> = {
  usage: UsageStatsPanel,
  account: AccountPanel,
  "ai-services": ModelsPanel,
  "im-channels": IMChannelSettings,
  sandbox: SecuritySettings,
  general: GeneralSettings,
  diagnostic: DiagnosticPanel,
  feedback: FeedbackPanel,
  "personal-memory": PersonalMemoryPage,
  soul: SoulEditor,
  about: AboutPanel,
};
