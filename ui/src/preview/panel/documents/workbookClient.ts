// Hands a workbook's bytes to a worker of its own and gives back its sheets.

import { getMessages } from "../../../settings/i18n";
import type { SheetData } from "./workbook";

export type WorkbookReply = { ok: true; sheets: SheetData[] } | { ok: false; message: string };

export interface WorkbookRead {
  promise: Promise<SheetData[]>;
  /** Ends the worker; the promise then never settles. */
  cancel(): void;
}

export function readWorkbook(bytes: Uint8Array): WorkbookRead {
  const worker = new Worker(new URL("./workbook.worker.ts", import.meta.url), { type: "module", name: "workbook" });
  const promise = new Promise<SheetData[]>((resolve, reject) => {
    worker.onmessage = (event: MessageEvent<WorkbookReply>) => {
      worker.terminate();
      if (event.data.ok) resolve(event.data.sheets);
      else reject(new Error(event.data.message));
    };
    worker.onerror = (event) => {
      worker.terminate();
      reject(new Error(event.message || getMessages().panel.failedToReadFile));
    };
  });
  // A copy of its own goes to the worker, so the caller's bytes stay usable.
  const copy = bytes.slice();
  worker.postMessage(copy.buffer, [copy.buffer]);
  return { promise, cancel: () => worker.terminate() };
}
