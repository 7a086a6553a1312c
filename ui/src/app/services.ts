// The services the root view starts, each under its name in the start-up
// order (./startup).

import { initNetworkProxy, initPlatform } from "../agent/sandbox";
import { installWriteGuard, registerBuiltinTools } from "../agent/tools";
import { registerComputerTool } from "../computerUse";
import { initConversationStorage, shutdownConversationStorage } from "../conversations/conversationStorage";
import { migrateMemdirIfNeeded } from "../conversations/memory/migrate";
import { backfillProjectIds } from "../conversations/memory/projectStore";
import { recoverInterruptedTasks } from "../conversations/recovery";
import { autoConnectMcpServers, disconnectAllMcpServers, registerMcpTools } from "../mcp";
import { bootstrapSecrets } from "../settings";
import { bootstrapAuth } from "../settings/account";
import { useDiscoveryStore } from "../skills/discoveryStore";
import { registerAutomationTools, schedulerEngine, startFileWatchers, stopFileWatchers, triggerEngine } from "../automation";
import {
  imChannelRouter,
  loadChannelSecrets,
  startWebhookSecretSync,
  loadSessionWebhookOrigins,
  loadIMPlugins,
  pruneOrphanIMSessions,
  startFeishuWsManager,
  startInboundDispatcher,
  startTrayMenuSync,
  stopAllHeartbeats,
  stopFeishuWsManager,
  stopInboundDispatcher,
  stopTrayMenuSync,
} from "../channels";
import {
  clearDockBadge,
  initMenubarNoticeChannel,
  initNotifications,
  initSidebarBadgeChannel,
  noticeContextSnapshot,
  registerSystemNoticeChannels,
  runNoticeInboxDrain,
  setMainWindowFocused,
  setNoticeContextProvider,
  useMenubarNoticeStore,
  warmNoticeContext,
} from "../notices";
import { startDrafts, stopDraftsSweeper } from "../skills/drafts/draftsStore";
import { fetchAnnouncements } from "./announcements";
import { watchWorkspaceRequests } from "./workspaceRequests";
import { startBehaviorSensor, stopBehaviorSensor } from "./settings-view/behaviorSensor";
import { checkForUpdates } from "./settings-view/updateCheck";
import type { ShellServices } from "./startup";
import { connectAppLinks } from "./links";

// With the services, before any run: the loop starts only from them or after them.
connectAppLinks();

export function defaultServices(): ShellServices {
  // The engines run the agent on their own (a catch-up run comes due at once):
  // they start once the keys are read from the secret store, or that failed.
  let keysRead: Promise<unknown> = Promise.resolve();
  const afterKeys = (start: () => unknown) => () => keysRead.catch(() => undefined).then(start);
  return {
    initPlatform,
    initNetworkProxy,
    registerBuiltinTools: () => {
      registerBuiltinTools();
      registerMcpTools();
      registerComputerTool();
      registerAutomationTools();
    },
    installWriteGuard,
    refreshDiscovery: () => useDiscoveryStore.getState().refresh(),
    autoConnectMcpServers,
    bootstrapSecrets: () => (keysRead = bootstrapSecrets()),
    bootstrapAuth,
    initNotifications,
    setNoticeContextProvider: () => setNoticeContextProvider(noticeContextSnapshot),
    initSidebarBadgeChannel,
    initMenubarNoticeChannel,
    registerSystemNoticeChannels,
    primeNoticeContext: warmNoticeContext,
    drainNoticeInbox: (form) => runNoticeInboxDrain(form === "focus"),
    startFileWatchers,
    startDrafts,
    backfillProjectIds,
    // The channel secrets are read once the plug-ins' platforms are known, before anything routes.
    loadIMPlugins: async () => {
      try {
        await loadIMPlugins();
      } finally {
        await loadChannelSecrets();
        await loadSessionWebhookOrigins();
        // Until the secrets are handed over, every IM webhook is refused.
        await startWebhookSecretSync();
      }
    },
    startScheduler: afterKeys(() => schedulerEngine.start()),
    startTriggerEngine: afterKeys(() => triggerEngine.start()),
    startIMRouter: () => imChannelRouter.start(),
    pruneOrphanIMSessions,
    migrateMemdirIfNeeded,
    initConversationStorage,
    recoverInterruptedTasks,
    startInboundDispatcher,
    startTraySync: startTrayMenuSync,
    startFeishuManager: startFeishuWsManager,
    disconnectAllMcpServers,
    stopFileWatchers,
    stopDraftsSweeper,
    stopScheduler: () => schedulerEngine.stop(),
    stopTriggerEngine: () => triggerEngine.stop(),
    stopIMRouter: () => imChannelRouter.stop(),
    stopInboundDispatcher,
    stopTraySync: stopTrayMenuSync,
    stopFeishuManager: stopFeishuWsManager,
    stopPluginHeartbeats: stopAllHeartbeats,
    shutdownConversationStorage,
    setMainWindowFocused,
    clearDockBadge,
    dismissMenubarNotices: () => useMenubarNoticeStore.getState().dismissAll(),
    watchWorkspaceRequests,
    checkForUpdates,
    fetchAnnouncements,
    startBehaviorSensor,
    stopBehaviorSensor,
  };
}
