// The services the root view starts, each under its name in the start-up
// order (./startup). Services whose modules have not been built yet stand
// here as steps that do nothing; each is replaced by its module's real call
// when that module lands, keeping its place.

import { initNetworkProxy, initPlatform } from "../agent/sandbox";
import { installWriteGuard, registerBuiltinTools } from "../agent/tools";
import { initConversationStorage, shutdownConversationStorage } from "../conversations/conversationStorage";
import { migrateMemdirIfNeeded } from "../conversations/memory/migrate";
import { backfillProjectIds } from "../conversations/memory/projectStore";
import { recoverInterruptedTasks } from "../conversations/recovery";
import { bootstrapSecrets } from "../settings";
import { bootstrapAuth } from "../settings/account";
import { useDiscoveryStore } from "../skills/discoveryStore";
import { startDrafts, stopDraftsSweeper } from "../skills/drafts/draftsStore";
import { fetchAnnouncements } from "./announcements";
import { watchWorkspaceRequests } from "./workspaceRequests";
import { startBehaviorSensor, stopBehaviorSensor } from "./settings-view";
import { checkForUpdates } from "./settings-view/updateCheck";
import type { ShellServices } from "./startup";

const nothing = (): void => undefined;

export function defaultServices(): ShellServices {
  return {
    initPlatform,
    initNetworkProxy,
    registerBuiltinTools,
    installWriteGuard,
    refreshDiscovery: () => useDiscoveryStore.getState().refresh(),
    autoConnectMcpServers: nothing, // MCP client
    bootstrapSecrets,
    bootstrapAuth,
    initNotifications: nothing, // notices
    setNoticeContextProvider: nothing, // notice pipeline
    initSidebarBadgeChannel: nothing,
    initMenubarNoticeChannel: nothing,
    registerSystemNoticeChannels: nothing,
    primeNoticeContext: nothing,
    drainNoticeInbox: nothing,
    startFileWatchers: nothing, // file watch rules
    startDrafts,
    backfillProjectIds,
    loadIMPlugins: nothing, // instant-messaging plug-ins
    startScheduler: nothing, // scheduler
    startTriggerEngine: nothing, // triggers
    startIMRouter: nothing, // instant-messaging channels
    pruneOrphanIMSessions: nothing,
    migrateMemdirIfNeeded,
    initConversationStorage,
    recoverInterruptedTasks,
    startInboundDispatcher: nothing,
    startTraySync: nothing,
    startFeishuManager: nothing,
    disconnectAllMcpServers: nothing,
    stopFileWatchers: nothing,
    stopDraftsSweeper,
    stopScheduler: nothing,
    stopTriggerEngine: nothing,
    stopIMRouter: nothing,
    stopInboundDispatcher: nothing,
    stopTraySync: nothing,
    stopFeishuManager: nothing,
    stopPluginHeartbeats: nothing,
    shutdownConversationStorage,
    setMainWindowFocused: nothing, // notice context
    clearDockBadge: nothing,
    dismissMenubarNotices: nothing,
    watchWorkspaceRequests,
    checkForUpdates,
    fetchAnnouncements,
    startBehaviorSensor,
    stopBehaviorSensor,
  };
}
