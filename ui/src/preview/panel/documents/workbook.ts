// A workbook's sheets as tables of text, as the spreadsheet view shows them:
// the first row of each sheet's used range gives the headers, and at most
// MAX_SHEET_ROWS rows follow, while the count of all of them is kept.

import type * as XLSX from "xlsx";

export interface SheetData {
  name: string;
  /** The first row, each cell as text; empty for an empty sheet. */
  headers: string[];
  /** The rows after the first, at most MAX_SHEET_ROWS of them. */
  rows: string[][];
  /** How many rows follow the first, before the cut. */
  totalRows: number;
}

export const MAX_SHEET_ROWS = 1000;

/** A raw cell value as text: numbers in their shortest form, dates as their serial number. */
function cellText(value: unknown): string {
  return value === null || value === undefined ? "" : String(value);
}

function sheetData(xlsx: typeof XLSX, name: string, sheet: XLSX.WorkSheet | undefined): SheetData {
  const ref = sheet?.["!ref"];
  if (!sheet || !ref) return { name, headers: [], rows: [], totalRows: 0 };
  const range = xlsx.utils.decode_range(ref);
  // Only the rows that will be shown are converted: a large sheet costs its parse, not its table.
  const shown = { s: range.s, e: { r: Math.min(range.e.r, range.s.r + MAX_SHEET_ROWS), c: range.e.c } };
  const table = xlsx.utils.sheet_to_json<unknown[]>(sheet, { header: 1, defval: "", raw: true, blankrows: true, range: shown });
  const [headers = [], ...rows] = table.map((row) => row.map(cellText));
  return { name, headers, rows, totalRows: range.e.r - range.s.r };
}

/** Reads the workbook in `bytes` (any format SheetJS knows) into its sheets, in workbook order. */
export function readSheets(xlsx: typeof XLSX, bytes: Uint8Array): SheetData[] {
  const workbook = xlsx.read(bytes, { type: "array" });
  return workbook.SheetNames.map((name) => sheetData(xlsx, name, workbook.Sheets[name]));
}
