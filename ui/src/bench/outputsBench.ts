// Benchmark hooks for the conversation outputs, loaded only into a page
// opened with "?bench=1": a snapshot of one file, and a share export as the
// Export button makes it (bundle built, turned to text, written).

import { useChatStore } from "../conversations/chatStore";
import { snapshotFile } from "../conversations/outputSnapshots";
import { serializeShareBundle } from "../conversations/share/shareBundle";
import { fs } from "../platform";

export interface SnapshotBenchResult {
  ms: number;
  copied: boolean;
}

export interface ExportBenchResult {
  loadMs: number;
  buildMs: number;
  serializeMs: number;
  writeMs: number;
  chars: number;
  messages: number;
  embedded: number;
  redactions: number;
}

declare global {
  interface Window {
    __tarvolenOutputsBench?: {
      snapshot(conversationId: string, path: string): Promise<SnapshotBenchResult>;
      exportForShare(conversationId: string, target: string): Promise<ExportBenchResult>;
    };
  }
}

async function snapshot(conversationId: string, path: string): Promise<SnapshotBenchResult> {
  const started = performance.now();
  const entry = await snapshotFile(conversationId, path, { source: "tool-output", refId: "bench", refKind: "write_file" });
  return { ms: performance.now() - started, copied: !!entry?.snapshotRelPath };
}

async function exportForShare(conversationId: string, target: string): Promise<ExportBenchResult> {
  const store = useChatStore.getState();
  let at = performance.now();
  await store.loadConversation(conversationId);
  const loadMs = performance.now() - at;
  at = performance.now();
  const bundle = await store.exportConversationForShare(conversationId);
  if (!bundle) throw new Error(`no conversation ${conversationId}`);
  const buildMs = performance.now() - at;
  at = performance.now();
  const text = serializeShareBundle(bundle);
  const serializeMs = performance.now() - at;
  at = performance.now();
  await fs.writeTextFile(target, text);
  const writeMs = performance.now() - at;
  return {
    loadMs,
    buildMs,
    serializeMs,
    writeMs,
    chars: text.length,
    messages: bundle.messages.length,
    embedded: bundle.stats.embeddedCount,
    redactions: bundle.stats.redactionCount,
  };
}

window.__tarvolenOutputsBench = { snapshot, exportForShare };
