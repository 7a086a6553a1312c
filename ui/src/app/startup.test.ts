import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createFakePlatform, type FakePlatform } from "../platform/fake";
import { useAnnouncementStore } from "./announcements";
import {
  ANNOUNCEMENTS_FIRST_FETCH_MS,
  PERIODIC_CHECK_MS,
  UPDATE_FIRST_CHECK_MS,
  isStaleHandleRejection,
  startModuleServices,
  shellServicesReady,
  startShellServices,
  startShellServicesFrom,
  type ShellServices,
} from "./startup";

/** Services that record each call by name; `overrides` replace single steps. */
function recordingServices(overrides: Partial<ShellServices> = {}) {
  const calls: string[] = [];
  const services = new Proxy({} as ShellServices, {
    get(_target, name: string) {
      // Not a promise: a load may resolve with these.
      if (name === "then") return undefined;
      const override = (overrides as Record<string, unknown>)[name];
      return (...args: unknown[]) => {
        calls.push(args.length > 0 ? `${name}(${args.map(String).join(",")})` : name);
        if (typeof override === "function") return (override as (...a: unknown[]) => unknown)(...args);
        if (name === "fetchAnnouncements") return Promise.resolve([]);
        if (name === "backfillProjectIds") return 0;
        return undefined;
      };
    },
  });
  return { services, calls };
}

const settle = async () => {
  for (let i = 0; i < 20; i++) await Promise.resolve();
};

let fake: FakePlatform;
let errors: ReturnType<typeof vi.spyOn>;
let infos: ReturnType<typeof vi.spyOn>;
beforeEach(() => {
  fake = createFakePlatform().install();
  errors = vi.spyOn(console, "error").mockImplementation(() => {});
  infos = vi.spyOn(console, "info").mockImplementation(() => {});
  vi.spyOn(console, "warn").mockImplementation(() => {});
});
afterEach(() => {
  fake.uninstall();
  vi.useRealTimers();
});

describe("start-up order", () => {
  it("starts the first group, then the second after the plug-ins loaded, in order", async () => {
    let releasePlugins!: () => void;
    const removeWriteGuard = vi.fn();
    const { services, calls } = recordingServices({
      loadIMPlugins: () => new Promise<void>((resolve) => (releasePlugins = resolve)),
      installWriteGuard: () => removeWriteGuard,
    });
    const stop = startShellServices(services);
    await settle();
    const firstGroup = [
      "registerBuiltinTools",
      "installWriteGuard",
      "refreshDiscovery",
      "autoConnectMcpServers",
      "bootstrapSecrets",
      "bootstrapAuth",
      "initNotifications",
      "setNoticeContextProvider",
      "initSidebarBadgeChannel",
      "initMenubarNoticeChannel",
      "registerSystemNoticeChannels",
      "primeNoticeContext",
    ];
    expect(calls.slice(0, firstGroup.length)).toEqual(firstGroup);
    expect(calls).toContain("drainNoticeInbox(startup)");
    expect(calls).toContain("backfillProjectIds");
    // Nothing of the second group runs before the plug-ins are in.
    expect(calls).toContain("loadIMPlugins");
    expect(calls).not.toContain("startScheduler");

    releasePlugins();
    await settle();
    const secondGroup = calls.slice(calls.indexOf("startScheduler"));
    expect(secondGroup.slice(0, 10)).toEqual([
      "startScheduler",
      "startTriggerEngine",
      "startIMRouter",
      "pruneOrphanIMSessions",
      "migrateMemdirIfNeeded",
      "initConversationStorage",
      "recoverInterruptedTasks",
      "startInboundDispatcher",
      "startTraySync",
      "startFeishuManager",
    ]);

    calls.length = 0;
    stop();
    expect(calls).toEqual([
      "disconnectAllMcpServers",
      "stopFileWatchers",
      "stopDraftsSweeper",
      "stopScheduler",
      "stopTriggerEngine",
      "stopIMRouter",
      "stopInboundDispatcher",
      "stopTraySync",
      "stopFeishuManager",
      "stopPluginHeartbeats",
      "shutdownConversationStorage",
    ]);
    expect(removeWriteGuard).toHaveBeenCalledOnce();
  });

  it("logs each failing step with its text and goes on with the next ones", async () => {
    const { services, calls } = recordingServices({
      bootstrapSecrets: () => Promise.reject("secret store locked"),
      bootstrapAuth: () => {
        throw new Error("no account service");
      },
      initNotifications: () => Promise.resolve("granted"),
      loadIMPlugins: () => Promise.reject("plugins folder unreadable"),
      backfillProjectIds: () => Promise.resolve(3),
      startFileWatchers: () => Promise.reject("watch refused"),
    });
    const stop = startShellServices(services);
    await settle();
    stop();
    expect(errors).toHaveBeenCalledWith("[App]", "Secret bootstrap error:", "secret store locked");
    expect(errors).toHaveBeenCalledWith("[App]", "Tarvolen auth bootstrap error:", "no account service");
    expect(errors).toHaveBeenCalledWith("[App]", "IM plugin loading failed:", "plugins folder unreadable");
    expect(errors).toHaveBeenCalledWith("[App]", "File watcher init error:", "watch refused");
    expect(infos).toHaveBeenCalledWith("[App]", "Notification permission initialized:", "granted");
    expect(infos).toHaveBeenCalledWith("[App]", "Backfilled projectId for 3 conversation(s)");
    // Every later step still ran.
    expect(calls).toEqual(expect.arrayContaining(["setNoticeContextProvider", "startDrafts", "startScheduler", "startFeishuManager"]));
  });

  it("starts no engine of the second group when it was stopped while the plug-ins loaded", async () => {
    let releasePlugins!: () => void;
    const { services, calls } = recordingServices({ loadIMPlugins: () => new Promise<void>((r) => (releasePlugins = r)) });
    const stop = startShellServices(services);
    await settle();
    stop();
    releasePlugins();
    await settle();
    expect(calls).not.toContain("startScheduler");
  });

  it("starts the network proxy only after the platform was detected", async () => {
    const ok = recordingServices();
    await startModuleServices(ok.services);
    expect(ok.calls).toEqual(["initPlatform", "initNetworkProxy"]);

    const failing = recordingServices({ initPlatform: () => Promise.reject("no os facts") });
    await startModuleServices(failing.services);
    expect(failing.calls).toEqual(["initPlatform"]);
    expect(errors).toHaveBeenCalledWith("[App]", "Platform detection init error:", "no os facts");
  });
});

describe("while mounted", () => {
  it("on gaining focus clears the badge, empties the notice list and drains, in order; on losing it only reports it", async () => {
    const { services, calls } = recordingServices();
    const stop = startShellServices(services);
    await settle();
    calls.length = 0;
    fake.deliver("window:focus-changed", { focused: false });
    fake.deliver("window:focus-changed", { focused: true });
    expect(calls).toEqual(["setMainWindowFocused(false)", "setMainWindowFocused(true)", "clearDockBadge", "dismissMenubarNotices", "drainNoticeInbox(focus)"]);
    stop();
    expect(fake.listenerCount("window:focus-changed")).toBe(0);
    expect(fake.listenerCount("close-requested")).toBe(0);
  });

  it("hears the close request while the services still load, starts them once loaded, and leaves nothing running when stopped first", async () => {
    let deliver!: (services: ShellServices) => void;
    const { services, calls } = recordingServices();
    const started = vi.fn();
    const stop = startShellServicesFrom(() => new Promise((resolve) => (deliver = resolve)), started);
    await settle();
    // The window's close button works from the first moment.
    expect(fake.listenerCount("close-requested")).toBe(1);
    expect(fake.listenerCount("window:focus-changed")).toBe(0);
    expect(calls).toEqual([]);

    deliver(services);
    await shellServicesReady();
    expect(started.mock.calls.map(([given]) => given === services)).toEqual([true]);
    expect(calls).toContain("registerBuiltinTools");
    stop();
    expect(fake.listenerCount("close-requested")).toBe(0);
    expect(fake.listenerCount("window:focus-changed")).toBe(0);

    // The page went away (a reload) before they came: they never start, nor is the view told.
    const unloading = recordingServices();
    const heard = vi.fn();
    const stopUnloading = startShellServicesFrom(() => new Promise((resolve) => (deliver = resolve)), heard);
    window.dispatchEvent(new PageTransitionEvent("pagehide", { persisted: false }));
    deliver(unloading.services);
    await shellServicesReady();
    expect(unloading.calls).toEqual([]);
    expect(heard).not.toHaveBeenCalled();
    stopUnloading();

    // Stopped before the modules came: they never start.
    const late = recordingServices();
    const stopEarly = startShellServicesFrom(() => new Promise((resolve) => (deliver = resolve)));
    stopEarly();
    deliver(late.services);
    await shellServicesReady();
    await settle();
    expect(late.calls).toEqual([]);
    expect(fake.listenerCount("close-requested")).toBe(0);
  });

  it("checks for updates after 30 s and then every 6 hours; announcements after 60 s; none after stopping", async () => {
    vi.useFakeTimers();
    const announcement = { id: "a1", type: "feature", title: "New" };
    const { services, calls } = recordingServices({ fetchAnnouncements: () => Promise.resolve([announcement]) });
    const stop = startShellServices(services);
    const count = (name: string) => calls.filter((c) => c === name).length;

    await vi.advanceTimersByTimeAsync(UPDATE_FIRST_CHECK_MS - 1);
    expect(count("checkForUpdates")).toBe(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(count("checkForUpdates")).toBe(1);
    await vi.advanceTimersByTimeAsync(ANNOUNCEMENTS_FIRST_FETCH_MS - UPDATE_FIRST_CHECK_MS);
    expect(count("fetchAnnouncements")).toBe(1);
    expect(useAnnouncementStore.getState().announcements).toEqual([announcement]);
    await vi.advanceTimersByTimeAsync(PERIODIC_CHECK_MS);
    expect(count("checkForUpdates")).toBe(2);
    expect(count("fetchAnnouncements")).toBe(2);

    stop();
    await vi.advanceTimersByTimeAsync(2 * PERIODIC_CHECK_MS);
    expect(count("checkForUpdates")).toBe(2);
  });

  it.each([
    ["resource id 12 is invalid", true],
    [new Error("The resource id 7 is invalid."), true],
    ["resource id missing", false],
    [new Error("network down"), false],
    [undefined, false],
  ])("treats a rejection with %j as a stale handle: %s", (reason, stale) => {
    expect(isStaleHandleRejection(reason)).toBe(stale);
  });

  it("prevents the default handling of stale-handle rejections only", () => {
    const stop = startShellServices(recordingServices().services);
    const fire = (reason: unknown) => {
      const event = new Event("unhandledrejection", { cancelable: true }) as PromiseRejectionEvent;
      Object.defineProperty(event, "reason", { value: reason });
      window.dispatchEvent(event);
      return event.defaultPrevented;
    };
    expect(fire("resource id 3 is invalid")).toBe(true);
    expect(fire("boom")).toBe(false);
    stop();
    expect(fire("resource id 3 is invalid")).toBe(false);
  });
});
