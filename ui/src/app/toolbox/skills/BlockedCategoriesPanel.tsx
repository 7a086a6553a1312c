// The kinds of task for which the user asked the agent never to propose a
// skill again (feedback memories of the workspace), with a way to lift each.

import { useEffect, useState } from "react";
import { addToast } from "../../../base/toastStore";
import { Button } from "../../../components/Button";
import { deleteMemory } from "../../../conversations/memory/write";
import { scanMemoryFiles, type MemoryHeader } from "../../../conversations/memory/scan";
import { errorText } from "../../../platform";
import { formatMessage, useI18n } from "../../../settings";
import { useWorkspaceStore } from "../../../skills";

export interface BlockedCategory {
  skillName: string;
  filename: string;
  createdAt: number;
  description: string;
}

const BLOCK_NAME = /^不要主动为类似 "(.+)" 的任务建议 skill$/;

/** The blocks among a workspace's memories, newest first. */
export function blockedCategories(headers: readonly MemoryHeader[]): BlockedCategory[] {
  return headers
    .filter((h) => h.type === "feedback" && h.source === "agent_explicit" && BLOCK_NAME.test(h.name))
    .map((h) => ({ skillName: BLOCK_NAME.exec(h.name)![1], filename: h.filename, createdAt: h.created, description: h.description }))
    .sort((a, b) => b.createdAt - a.createdAt);
}

export function BlockedCategoriesPanel() {
  const { t } = useI18n();
  const tb = t.toolbox;
  const workspace = useWorkspaceStore((s) => s.currentPath);
  const [blocks, setBlocks] = useState<BlockedCategory[]>([]);

  useEffect(() => {
    let live = true;
    if (!workspace) {
      setBlocks([]);
      return;
    }
    scanMemoryFiles(workspace).then(
      (headers) => live && setBlocks(blockedCategories(headers)),
      () => live && setBlocks([]),
    );
    return () => {
      live = false;
    };
  }, [workspace]);

  if (!workspace || blocks.length === 0) return null;

  const unblock = async (block: BlockedCategory) => {
    try {
      await deleteMemory(block.filename, workspace);
      setBlocks((list) => list.filter((b) => b.filename !== block.filename));
    } catch (error) {
      addToast({ type: "error", title: tb.categoryBlocksUnblockError, message: errorText(error) });
    }
  };

  return (
    <div data-testid="blocked-categories" className="mx-2 mb-2 rounded-lg border border-tarvolen-border px-3 py-2">
      <div className="flex items-center gap-2 text-[12px]">
        <span className="font-medium text-tarvolen-text-secondary">{tb.categoryBlocksTitle}</span>
        <span className="text-tarvolen-text-muted">{formatMessage(tb.categoryBlocksCount, { count: blocks.length })}</span>
      </div>
      <p className="mt-1 mb-2 text-[11.5px] leading-relaxed text-tarvolen-text-muted">{tb.categoryBlocksHint}</p>
      {blocks.map((block) => (
        <div key={block.filename} className="flex items-start gap-2 py-1">
          <div className="min-w-0 flex-1">
            <div className="truncate text-[12.5px] text-tarvolen-text-primary">{block.skillName}</div>
            <div className="line-clamp-2 text-[11.5px] text-tarvolen-text-muted">{block.description}</div>
          </div>
          <Button size="xs" variant="outline" onClick={() => void unblock(block)} data-testid={`unblock-${block.skillName}`}>
            {tb.categoryBlocksUnblock}
          </Button>
        </div>
      ))}
    </div>
  );
}
