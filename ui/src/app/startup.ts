// The background services of the interface: which start when the main
// module loads, which when the root view mounts (two groups, in a fixed
// order), and how they stop again. A failing step is logged and never stops
// the steps after it.
//
// The services themselves are named in ./services.

import { errorText, listen, windowOps } from "../platform";
import { useAnnouncementStore, type Announcement } from "./announcements";
import { handleCloseRequest } from "./closeRequests";
import { createLogger } from "../base/logger";

const log = createLogger("App");

type Step = () => unknown;

export type DrainForm = "startup" | "focus";

/** Every service the root view starts, stops or calls on a schedule. */
export interface ShellServices {
  // when the main module loads
  initPlatform: Step;
  initNetworkProxy: Step;
  // first group at mount
  registerBuiltinTools: Step;
  /** May answer the function that removes the guard again. */
  installWriteGuard: () => (() => void) | void;
  refreshDiscovery: Step;
  autoConnectMcpServers: Step;
  bootstrapSecrets: Step;
  bootstrapAuth: Step;
  initNotifications: () => unknown;
  setNoticeContextProvider: Step;
  initSidebarBadgeChannel: Step;
  initMenubarNoticeChannel: Step;
  registerSystemNoticeChannels: Step;
  primeNoticeContext: Step;
  drainNoticeInbox: (form: DrainForm) => unknown;
  startFileWatchers: Step;
  /** Loads the skill drafts, refreshes them, cleans expired drafts and the trash, starts the sweeper. */
  startDrafts: Step;
  /** Answers how many conversations got their project. */
  backfillProjectIds: () => number | Promise<number>;
  // second group at mount
  loadIMPlugins: Step;
  startScheduler: Step;
  startTriggerEngine: Step;
  startIMRouter: Step;
  pruneOrphanIMSessions: Step;
  migrateMemdirIfNeeded: Step;
  initConversationStorage: Step;
  recoverInterruptedTasks: Step;
  startInboundDispatcher: Step;
  startTraySync: Step;
  startFeishuManager: Step;
  // at unmount
  disconnectAllMcpServers: Step;
  stopFileWatchers: Step;
  stopDraftsSweeper: Step;
  stopScheduler: Step;
  stopTriggerEngine: Step;
  stopIMRouter: Step;
  stopInboundDispatcher: Step;
  stopTraySync: Step;
  stopFeishuManager: Step;
  stopPluginHeartbeats: Step;
  shutdownConversationStorage: Step;
  // window focus
  setMainWindowFocused: (focused: boolean) => unknown;
  clearDockBadge: Step;
  dismissMenubarNotices: Step;
  // while mounted
  /** Answers workspace requests of conversations other than the active one; answers the unsubscribe function. */
  watchWorkspaceRequests: () => (() => void) | void;
  checkForUpdates: Step;
  fetchAnnouncements: () => Promise<Announcement[]>;
  startBehaviorSensor: Step;
  stopBehaviorSensor: Step;
}

/**
 * Runs one step: a throw or a rejection is logged (with `failure`, or the
 * step's name) and goes no further. Answers the step's promise, settled
 * either way, for the steps that are awaited.
 */
function runStep(name: string, call: () => unknown, failure = `${name} failed:`): Promise<unknown> {
  try {
    const result = call();
    if (result instanceof Promise) {
      return result.catch((error: unknown) => {
        log.error(failure, errorText(error));
        return undefined;
      });
    }
    return Promise.resolve(result);
  } catch (error) {
    log.error(failure, errorText(error));
    return Promise.resolve(undefined);
  }
}

/** Started when the main module loads, before the root view renders. */
export async function startModuleServices(services: Pick<ShellServices, "initPlatform" | "initNetworkProxy">): Promise<void> {
  try {
    await services.initPlatform();
  } catch (error) {
    log.error("Platform detection init error:", errorText(error));
    return;
  }
  await runStep("initNetworkProxy", services.initNetworkProxy, "Network proxy init error:");
}

/** Starts the first group; answers what undoes the steps that can be undone. */
function startFirstGroup(s: ShellServices): (() => void)[] {
  const undo: (() => void)[] = [];
  void runStep("registerBuiltinTools", s.registerBuiltinTools);
  void runStep("installWriteGuard", () => {
    const remove = s.installWriteGuard();
    if (typeof remove === "function") undo.push(remove);
  });
  void runStep("refreshDiscovery", s.refreshDiscovery);
  void runStep("autoConnectMcpServers", s.autoConnectMcpServers);
  void runStep("bootstrapSecrets", s.bootstrapSecrets, "Secret bootstrap error:");
  void runStep("bootstrapAuth", s.bootstrapAuth, "Tarvolen auth bootstrap error:");
  void runStep("initNotifications", async () => {
    const permission = await s.initNotifications();
    if (permission !== undefined) log.info("Notification permission initialized:", permission);
  }, "Notification init error:");
  void runStep("setNoticeContextProvider", s.setNoticeContextProvider);
  void runStep("initSidebarBadgeChannel", s.initSidebarBadgeChannel);
  void runStep("initMenubarNoticeChannel", s.initMenubarNoticeChannel);
  void runStep("registerSystemNoticeChannels", s.registerSystemNoticeChannels);
  // The inbox is drained once the notice context knows the window's state.
  void (async () => {
    try {
      await s.primeNoticeContext();
      await s.drainNoticeInbox("startup");
    } catch {
      // a missed drain is made up at the next focus
    }
  })();
  void runStep("startFileWatchers", s.startFileWatchers, "File watcher init error:");
  void runStep("startDrafts", s.startDrafts, "Drafts store init error:");
  void runStep("backfillProjectIds", async () => {
    const count = await s.backfillProjectIds();
    if (count > 0) log.info(`Backfilled projectId for ${count} conversation(s)`);
  }, "Project backfill error:");
  return undo;
}

async function runSecondGroup(s: ShellServices, stopped: () => boolean): Promise<void> {
  // The only awaited step: the engines below route to the plug-ins it registers.
  await runStep("loadIMPlugins", s.loadIMPlugins, "IM plugin loading failed:");
  if (stopped()) return;
  void runStep("startScheduler", s.startScheduler);
  void runStep("startTriggerEngine", s.startTriggerEngine);
  void runStep("startIMRouter", s.startIMRouter);
  void runStep("pruneOrphanIMSessions", s.pruneOrphanIMSessions);
  // These three run side by side; their failures are their own business.
  const quiet = (call: Step) => {
    try {
      Promise.resolve(call()).catch(() => undefined);
    } catch {
      // ignored
    }
  };
  quiet(s.migrateMemdirIfNeeded);
  quiet(s.initConversationStorage);
  quiet(s.recoverInterruptedTasks);
  void runStep("startInboundDispatcher", s.startInboundDispatcher);
  void runStep("startTraySync", s.startTraySync);
  void runStep("startFeishuManager", s.startFeishuManager);
}

function stopAll(s: ShellServices): void {
  void runStep("disconnectAllMcpServers", s.disconnectAllMcpServers);
  void runStep("stopFileWatchers", s.stopFileWatchers);
  void runStep("stopDraftsSweeper", s.stopDraftsSweeper);
  void runStep("stopScheduler", s.stopScheduler);
  void runStep("stopTriggerEngine", s.stopTriggerEngine);
  void runStep("stopIMRouter", s.stopIMRouter);
  void runStep("stopInboundDispatcher", s.stopInboundDispatcher);
  void runStep("stopTraySync", s.stopTraySync);
  void runStep("stopFeishuManager", s.stopFeishuManager);
  void runStep("stopPluginHeartbeats", s.stopPluginHeartbeats);
  void runStep("shutdownConversationStorage", s.shutdownConversationStorage);
}

export const UPDATE_FIRST_CHECK_MS = 30_000;
export const ANNOUNCEMENTS_FIRST_FETCH_MS = 60_000;
export const PERIODIC_CHECK_MS = 6 * 60 * 60 * 1000;

/** Runs `task` after `first` ms and then every `every` ms; answers the stop function. */
function periodically(first: number, every: number, task: () => void): () => void {
  let interval: ReturnType<typeof setInterval> | undefined;
  const timeout = setTimeout(() => {
    task();
    interval = setInterval(task, every);
  }, first);
  return () => {
    clearTimeout(timeout);
    clearInterval(interval);
  };
}

/** Stale platform handles released twice reject with this; nothing is lost, so they are only noted. */
export function isStaleHandleRejection(reason: unknown): boolean {
  const text = reason instanceof Error ? reason.message : typeof reason === "string" ? reason : String(reason ?? "");
  return text.includes("resource id") && text.includes("is invalid");
}

let starting: Promise<void> = Promise.resolve();

/**
 * Settles once the services that startShellServicesFrom is loading have
 * started (or failed to load); at once when none are being loaded.
 */
export function shellServicesReady(): Promise<void> {
  return starting;
}

/** Runs the stops in reverse order; one that fails does not keep the others. */
function runCleanups(cleanups: (() => void)[]): void {
  for (const cleanup of cleanups.splice(0).reverse()) {
    try {
      cleanup();
    } catch {
      // one failed cleanup does not keep the others
    }
  }
}

/**
 * Keeps what a pending listen answers, to undo with the rest: at once when
 * everything was stopped before it came.
 */
function keeper(cleanups: (() => void)[], stopped: () => boolean) {
  return (pending: Promise<() => void>, what: string) => {
    pending.then(
      (unlisten) => {
        if (stopped()) unlisten();
        else cleanups.push(unlisten);
      },
      (error: unknown) => log.warn(`Listening to ${what} failed:`, errorText(error)),
    );
  };
}

/**
 * What the window itself needs from the first moment, services or not: the
 * close request (closing right after the start is answered) and the
 * rejection filter. Answers the function that stops them.
 */
function startWindowListeners(): () => void {
  let stopped = false;
  const cleanups: (() => void)[] = [];
  const onRejection = (event: PromiseRejectionEvent) => {
    if (!isStaleHandleRejection(event.reason)) return;
    log.warn("Ignored a stale platform resource handle:", errorText(event.reason));
    event.preventDefault();
  };
  window.addEventListener("unhandledrejection", onRejection);
  cleanups.push(() => window.removeEventListener("unhandledrejection", onRejection));
  keeper(cleanups, () => stopped)(listen("close-requested", () => handleCloseRequest()), '"close-requested"');
  return () => {
    stopped = true;
    runCleanups(cleanups);
  };
}

/**
 * Starts the window's listeners at once, then loads the services and starts
 * them as startShellServices does: the root view draws without waiting for
 * their modules. `started` hears of them once they run. Answers the stop
 * function, which also calls off a start still loading.
 */
export function startShellServicesFrom(load: () => Promise<ShellServices>, started?: (services: ShellServices) => void): () => void {
  const stopListeners = startWindowListeners();
  let cancelled = false;
  let stop: (() => void) | undefined;
  // A page that is going away (a reload) starts nothing more: its scripts may still run for a
  // moment, and what it drew then would land in the next document.
  const onPageHide = (event: PageTransitionEvent) => {
    if (!event.persisted) cancelled = true;
  };
  window.addEventListener("pagehide", onPageHide);
  starting = load().then(
    (services) => {
      if (cancelled) return;
      stop = startServices(services);
      started?.(services);
    },
    (error: unknown) => log.error("Loading the background services failed:", errorText(error)),
  );
  return () => {
    cancelled = true;
    window.removeEventListener("pagehide", onPageHide);
    stop?.();
    stopListeners();
  };
}

/**
 * Starts everything the mounted root view runs: the window's listeners,
 * both groups of services, the focus listener and the periodic checks.
 * Answers the function that stops it all again, in order.
 */
export function startShellServices(services: ShellServices): () => void {
  const stopListeners = startWindowListeners();
  const stop = startServices(services);
  return () => {
    stop();
    stopListeners();
  };
}

/** The services' part of startShellServices. */
function startServices(services: ShellServices): () => void {
  let stopped = false;
  const cleanups: (() => void)[] = [];
  const keep = keeper(cleanups, () => stopped);
  keep(
    windowOps.onFocusChanged((focused) => {
      void runStep("setMainWindowFocused", () => services.setMainWindowFocused(focused));
      if (!focused) return;
      void runStep("clearDockBadge", services.clearDockBadge);
      void runStep("dismissMenubarNotices", services.dismissMenubarNotices);
      void runStep("drainNoticeInbox", () => services.drainNoticeInbox("focus"), "Notice inbox drain error:");
    }),
    "focus changes",
  );

  cleanups.push(...startFirstGroup(services));
  void runSecondGroup(services, () => stopped);

  const unwatch = services.watchWorkspaceRequests();
  if (typeof unwatch === "function") cleanups.push(unwatch);

  cleanups.push(
    periodically(UPDATE_FIRST_CHECK_MS, PERIODIC_CHECK_MS, () => {
      void runStep("checkForUpdates", services.checkForUpdates, "Update check error:");
    }),
  );
  cleanups.push(
    periodically(ANNOUNCEMENTS_FIRST_FETCH_MS, PERIODIC_CHECK_MS, () => {
      services.fetchAnnouncements().then(
        (list) => useAnnouncementStore.getState().receive(list),
        (error: unknown) => log.warn("Announcements fetch error:", errorText(error)),
      );
    }),
  );

  return () => {
    if (stopped) return;
    stopped = true;
    stopAll(services);
    runCleanups(cleanups);
  };
}
