// Unpacks a downloaded package away from the window: inflating a large
// tarball here costs this thread, never the one that draws.

import { unpackTarball, type TarballReply } from "./archives";

const scope = self as unknown as {
  onmessage: ((event: MessageEvent<{ id: number; packed: Uint8Array; cap: number }>) => void) | null;
  postMessage(message: { id: number; reply: TarballReply }, transfer: Transferable[]): void;
};

scope.onmessage = (event) => {
  const reply = unpackTarball(event.data.packed, event.data.cap);
  // The entries are views into one inflated buffer: hand that over once rather than copy it.
  const buffers = reply.ok ? new Set(reply.entries.map((entry) => entry.data.buffer as ArrayBuffer)) : [];
  scope.postMessage({ id: event.data.id, reply }, [...buffers]);
};
