import { useEffect, useMemo, useState, type MouseEvent, type ReactNode } from "react";
import { ArrowLeft, PanelLeft, PanelRight } from "lucide-react";
import { useChatStore } from "../conversations/chatStore";
import { shutdownConversationStorage } from "../conversations/conversationStorage";
import { errorText, os, windowOps } from "../platform";
import { getMessages, onSecretMigrationFailed, useI18n, useSettingsStore, type ViewMode } from "../settings";
import { AnnouncementCard } from "./AnnouncementCard";
import { setBeforeQuit } from "./closeRequests";
import { CloseWindowDialog } from "./CloseWindowDialog";
import { cn } from "../components/cn";
import { Tooltip, TooltipProvider } from "../components/Tooltip";
import { createLogger } from "../base/logger";
import { commitPendingDelete } from "./sidebar/deleteUndo";
import { Sidebar, SIDEBAR_WIDTH } from "./sidebar/Sidebar";
import { startStatusDotExpiry } from "./sidebar/statusDots";
import { startShellServices, startShellServicesFrom, type ShellServices } from "./startup";
import { ToastContainer } from "./ToastContainer";
import { addToast } from "../base/toastStore";
import { ChatView } from "./chat";
import { laterView } from "./laterView";
import { activeHasMessages, RightPanel } from "./rightPanel";

// The first screen is the chat view; the other views load once it is drawn (or when the stored
// view asks for one at once), and keep their place from then on.
const AutomationView = laterView(() => import("./automation").then((m) => m.AutomationView));
const ToolboxView = laterView(() => import("./toolbox").then((m) => m.ToolboxView));
const SettingsView = laterView(() => import("./settings-view").then((m) => m.SettingsView));
// Shown only when the settings ask for the audit: its scanner need not hold up the first screen.
const MemoryAuditDialog = laterView(() => import("./MemoryAuditDialog").then((m) => m.MemoryAuditDialog));

// The background services (the agent's tools, MCP, the engines, the channels) are many modules
// the first screen does not draw with; they load beside it and start once there.
const loadDefaultServices = () => import("./services").then((m) => m.defaultServices());

const log = createLogger("App");

/** The page's operating system, as the host tells it. */
function platformName(): string {
  try {
    return os.platform();
  } catch {
    return "linux";
  }
}

/**
 * Whether the window draws no title bar of its own and the page lies under
 * it, with the window buttons at its top-left corner: on macOS, and in this
 * program's own Linux window, which lays its buttons over the page the same
 * way. The title zone is then taller and leaves room for the buttons.
 */
export function hasOverlayTitleBar(platform: string = platformName()): boolean {
  return platform === "macos" || platform === "linux";
}

export const TITLE_ZONE_OVERLAY_PX = 44;
export const TITLE_ZONE_PLAIN_PX = 32;

const titleButton =
  "absolute inline-flex h-7 cursor-default items-center justify-center gap-1.5 rounded-lg text-tarvolen-text-tertiary outline-none transition-colors hover:bg-tarvolen-bg-hover/80 hover:text-tarvolen-text-primary focus-visible:ring-2 focus-visible:ring-tarvolen-clay-ring [&_svg]:size-4";

function TitleZone({ overlay }: { overlay: boolean }) {
  const { t } = useI18n();
  const viewMode = useSettingsStore((s) => s.viewMode);
  const sidebarCollapsed = useSettingsStore((s) => s.sidebarCollapsed);
  const rightPanelCollapsed = useSettingsStore((s) => s.rightPanelCollapsed);
  const hasMessages = useChatStore(activeHasMessages);
  const height = overlay ? TITLE_ZONE_OVERLAY_PX : TITLE_ZONE_PLAIN_PX;
  // Centred on the window buttons' line (18 px down) where they lie over the page.
  const top = overlay ? 4 : 2;
  const backLabel: Record<Exclude<ViewMode, "chat">, string> = {
    settings: t.settings.title,
    automation: t.sidebar.automation,
    toolbox: t.toolbox.title,
  };

  // The empty parts of the zone move the window.
  const drag = (event: MouseEvent<HTMLDivElement>) => {
    if (!overlay || event.button !== 0 || event.target !== event.currentTarget) return;
    windowOps.startDragging().catch((error: unknown) => log.debug("Window drag failed:", errorText(error)));
  };

  const settings = useSettingsStore.getState;
  return (
    <div data-testid="title-zone" className="absolute inset-x-0 top-0 z-30 select-none" style={{ height }} onMouseDown={drag}>
      {viewMode !== "chat" ? (
        <button
          type="button"
          data-testid="title-back"
          onClick={() => settings().setViewMode("chat")}
          className={cn(titleButton, "px-2 text-[13px] font-medium text-tarvolen-text-secondary")}
          style={{ top, left: overlay ? 80 : 8 }}
        >
          <ArrowLeft />
          {backLabel[viewMode]}
        </button>
      ) : (
        <Tooltip content={sidebarCollapsed ? t.sidebar.showSidebar : t.sidebar.hideSidebar}>
          <button
            type="button"
            data-testid="sidebar-toggle"
            aria-label={sidebarCollapsed ? t.sidebar.showSidebar : t.sidebar.hideSidebar}
            aria-expanded={!sidebarCollapsed}
            onClick={() => settings().toggleSidebar()}
            className={cn(titleButton, "w-7 transition-[left,background-color,color] duration-200")}
            style={{ top, left: sidebarCollapsed ? 96 : 232 }}
          >
            <PanelLeft />
          </button>
        </Tooltip>
      )}
      {viewMode === "chat" && hasMessages && (
        <Tooltip content={rightPanelCollapsed ? t.panel.showPanel : t.panel.hidePanel}>
          <button
            type="button"
            data-testid="right-panel-toggle"
            aria-label={rightPanelCollapsed ? t.panel.showPanel : t.panel.hidePanel}
            aria-expanded={!rightPanelCollapsed}
            onClick={() => settings().toggleRightPanel()}
            className={cn(titleButton, "w-7")}
            style={{ top, right: 12 }}
          >
            <PanelRight />
          </button>
        </Tooltip>
      )}
    </div>
  );
}

function MainView({ viewMode }: { viewMode: ViewMode }): ReactNode {
  switch (viewMode) {
    case "automation":
      return <AutomationView.View />;
    case "toolbox":
      return <ToolboxView.View />;
    case "settings":
      return <SettingsView.View />;
    default:
      return <ChatView />;
  }
}

/** The window title: empty where the window draws its own title area, else the program's name. */
function useWindowTitle(): void {
  const { t, locale } = useI18n();
  useEffect(() => {
    const title = platformName() === "macos" ? "" : t.common.windowTitle;
    windowOps.setTitle(title).catch((error: unknown) => log.debug("Setting the window title failed:", errorText(error)));
  }, [locale, t]);
}

/** Starts and stops the behaviour sensor with its setting, once the services are there. */
function useBehaviorSensor(services: ShellServices | null): void {
  const enabled = useSettingsStore((s) => s.behaviorSensorEnabled);
  useEffect(() => {
    if (!enabled || !services) return undefined;
    try {
      services.startBehaviorSensor();
    } catch (error) {
      log.warn("Behavior sensor start failed:", errorText(error));
    }
    return () => {
      try {
        services.stopBehaviorSensor();
      } catch (error) {
        log.warn("Behavior sensor stop failed:", errorText(error));
      }
    };
  }, [enabled, services]);
}

/** The root view of the main window. */
export function App({ services: given }: { services?: ShellServices } = {}) {
  const [loaded, setLoaded] = useState<ShellServices | null>(null);
  const services = given ?? loaded;
  const viewMode = useSettingsStore((s) => s.viewMode);
  const sidebarCollapsed = useSettingsStore((s) => s.sidebarCollapsed);
  const overlay = useMemo(() => hasOverlayTitleBar(), []);

  useEffect(() => {
    const stopToasts = onSecretMigrationFailed((failure) => {
      const messages = getMessages().settings;
      addToast({ type: "warning", title: messages.secretMigrationFailedTitle, message: messages.secretMigrationFailedMessage });
      log.warn("API keys stay in the settings for now:", failure.error);
    });
    // Quitting ends the page without unmounting it: what is pending is written first.
    setBeforeQuit(async () => {
      await commitPendingDelete();
      await shutdownConversationStorage();
    });
    const stopDots = startStatusDotExpiry();
    const stopServices = given ? startShellServices(given) : startShellServicesFrom(loadDefaultServices, setLoaded);
    const preload = setTimeout(() => {
      for (const view of [SettingsView, ToolboxView, AutomationView]) void view.preload();
    }, 0);
    return () => {
      clearTimeout(preload);
      stopServices();
      stopDots();
      stopToasts();
    };
  }, [given]);

  useWindowTitle();
  useBehaviorSensor(services);

  const sidebarShown = viewMode === "chat" && !sidebarCollapsed;
  // The sidebar slides only in the chat view, where it is folded and unfolded. Leaving for
  // another view it goes at once: sliding away, it would carry the new view's tabs under the
  // pointer of a user who clicks straight away, and press and release would land on different
  // things. Coming back it is revealed in place.
  const slide = viewMode === "chat";
  return (
    <TooltipProvider delayDuration={200}>
      <div data-testid="app-root" data-view={viewMode} className="relative flex h-screen overflow-hidden bg-tarvolen-bg-base text-tarvolen-text-primary">
        <TitleZone overlay={overlay} />
        <div
          data-testid="sidebar-slot"
          inert={!sidebarShown}
          className={cn("h-full shrink-0 overflow-hidden", slide && "transition-[width] duration-200 ease-out")}
          style={{ width: sidebarShown ? SIDEBAR_WIDTH : 0 }}
        >
          <Sidebar />
        </div>
        <main className="relative h-full min-w-0 flex-1" style={{ paddingTop: overlay ? TITLE_ZONE_OVERLAY_PX : TITLE_ZONE_PLAIN_PX }}>
          <MainView viewMode={viewMode} />
        </main>
        <RightPanel />
        <ToastContainer />
        <CloseWindowDialog />
        <MemoryAuditDialog.View />
        <AnnouncementCard />
      </div>
    </TooltipProvider>
  );
}
