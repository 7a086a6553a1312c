// The MCP servers whose tools the conversation used, with their live state.

import { ChevronDown, Circle, Loader2, Plug } from "lucide-react";
import { useI18n } from "../../../settings/i18n";
import { cn } from "../../../components/cn";
import type { McpServerEntry } from "../../../mcp";

/** The part of an MCP server entry the list shows. */
export type ConnectorView = Pick<McpServerEntry, "status" | "tools"> & { config: { name: string } };

export interface ConnectorsSectionProps {
  servers: readonly ConnectorView[];
  expanded: boolean;
  onToggle: () => void;
  isLoading: boolean;
}

function StatusIcon({ status }: { status: ConnectorView["status"] }) {
  if (status === "connected") return <Plug className="size-3.5 shrink-0 text-tarvolen-text-tertiary" />;
  if (status === "connecting") return <Loader2 className="size-3.5 shrink-0 animate-spin text-tarvolen-text-muted" />;
  return <Circle className="size-3.5 shrink-0 text-tarvolen-text-placeholder" />;
}

export function ConnectorsSection({ servers, expanded, onToggle, isLoading }: ConnectorsSectionProps) {
  const { t } = useI18n();
  const connected = servers.filter((server) => server.status === "connected").length;
  return (
    <div data-testid="connectors-section">
      <button type="button" aria-expanded={expanded} onClick={onToggle} className="flex w-full items-center gap-1.5 text-left">
        <Plug className="size-3.5 shrink-0 text-tarvolen-text-muted" />
        <span className="text-[12px] text-tarvolen-text-muted">{t.panel.connectors}</span>
        <span data-testid="connectors-count" className="text-[12px] text-tarvolen-text-muted">
          {connected}/{servers.length}
        </span>
        <ChevronDown className={cn("ml-auto size-3.5 text-tarvolen-text-muted transition-transform", !expanded && "-rotate-90")} />
      </button>
      {expanded && (
        <ul className="m-0 mt-2 flex list-none flex-col gap-1 p-0">
          {servers.map((server) => (
            <li key={server.config.name} data-testid="connector" className="flex items-center gap-2 px-1 py-1">
              <StatusIcon status={server.status} />
              <span className="min-w-0 flex-1 truncate text-[13px] text-tarvolen-text-primary">{server.config.name}</span>
              {server.status === "connected" && server.tools.length > 0 && (
                <span className="shrink-0 text-[11px] text-tarvolen-text-muted">{server.tools.length} tools</span>
              )}
            </li>
          ))}
          {isLoading && (
            <li className="flex items-center gap-2 px-1 py-1 text-[12px] text-tarvolen-text-muted">
              <Loader2 className="size-3 animate-spin" />
              {t.panel.refreshing}
            </li>
          )}
        </ul>
      )}
    </div>
  );
}
