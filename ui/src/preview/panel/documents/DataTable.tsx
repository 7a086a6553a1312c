// The table of the spreadsheet and CSV views. Every cell is text: nothing a
// file holds is ever read as markup.

import { formatMessage, useI18n } from "../../../settings/i18n";

/** The spreadsheet name of a column counted from 0: A … Z, AA … ZZ, AAA … */
export function columnLetter(index: number): string {
  let letters = "";
  for (let rest = index; rest >= 0; rest = Math.floor(rest / 26) - 1) {
    letters = String.fromCharCode(65 + (rest % 26)) + letters;
  }
  return letters;
}

export interface DataTableProps {
  headers: readonly string[];
  rows: readonly (readonly string[])[];
  /** How many rows the source holds, when fewer are shown. */
  totalRows?: number;
}

const cell = "border-r border-b border-tarvolen-border whitespace-nowrap";

export function DataTable({ headers, rows, totalRows }: DataTableProps) {
  const { t } = useI18n();
  if (headers.length === 0 && rows.length === 0) {
    return (
      <div data-testid="data-table-empty" className="flex h-full items-center justify-center text-[13px] text-tarvolen-text-tertiary">
        {t.panel.csvNoData}
      </div>
    );
  }
  const cut = totalRows !== undefined && totalRows > rows.length;
  return (
    <div data-testid="data-table" className="flex h-full min-h-0 flex-col">
      {cut && (
        <div data-testid="data-table-banner" className="shrink-0 border-b border-tarvolen-border bg-tarvolen-bg-muted px-3 py-1.5 text-[11px] text-tarvolen-text-tertiary">
          {formatMessage(t.panel.xlsxRowsShowing, { shown: rows.length, total: totalRows })}
        </div>
      )}
      <div className="min-h-0 flex-1 overflow-auto">
        <table className="w-full border-collapse text-[12px]">
          <thead>
            <tr>
              {headers.map((header, column) => (
                <th
                  key={column}
                  className={`${cell} sticky top-0 bg-tarvolen-bg-muted px-3 py-2 text-left font-semibold text-tarvolen-text-primary`}
                >
                  {header === "" ? columnLetter(column) : header}
                </th>
              ))}
            </tr>
          </thead>
          <tbody>
            {rows.map((row, index) => (
              <tr key={index} className={index % 2 === 0 ? "bg-tarvolen-bg-base" : "bg-tarvolen-bg-muted"}>
                {headers.map((_, column) => {
                  const value = row[column] ?? "";
                  return (
                    <td
                      key={column}
                      title={value || undefined}
                      className={`${cell} max-w-[300px] overflow-hidden px-3 py-1.5 text-ellipsis text-tarvolen-text-primary`}
                    >
                      {value}
                    </td>
                  );
                })}
              </tr>
            ))}
          </tbody>
        </table>
      </div>
    </div>
  );
}
