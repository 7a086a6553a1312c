// Which panel each settings tab shows.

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
import { WebSearchPanel } from "./WebSearchPanel";

export const SETTINGS_PANELS: Record<SystemTab, ComponentType> = {
  usage: UsageStatsPanel,
  account: AccountPanel,
  "ai-services": ModelsPanel,
  "im-channels": IMChannelSettings,
  "web-search": WebSearchPanel,
  sandbox: SecuritySettings,
  general: GeneralSettings,
  diagnostic: DiagnosticPanel,
  feedback: FeedbackPanel,
  "personal-memory": PersonalMemoryPage,
  soul: SoulEditor,
  about: AboutPanel,
};
