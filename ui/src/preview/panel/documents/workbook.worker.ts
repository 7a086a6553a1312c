// Parses a workbook away from the page. SheetJS reads untrusted files here:
// whatever a crafted file does to the objects of this worker's realm (the
// library has had prototype-pollution faults) stays out of the page, and a
// parse that runs away is ended by ending the worker.

import * as XLSX from "xlsx";
import { readSheets } from "./workbook";
import type { WorkbookReply } from "./workbookClient";

const scope = self as unknown as {
  onmessage: ((event: MessageEvent<ArrayBuffer>) => void) | null;
  postMessage(message: WorkbookReply): void;
};

scope.onmessage = (event) => {
  try {
    scope.postMessage({ ok: true, sheets: readSheets(XLSX, new Uint8Array(event.data)) });
  } catch (failure) {
    scope.postMessage({ ok: false, message: failure instanceof Error ? failure.message : String(failure) });
  }
};
