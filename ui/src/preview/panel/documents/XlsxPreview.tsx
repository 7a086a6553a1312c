// A workbook as tables, one tab per sheet, each sheet cut to its first rows.

import { useEffect, useState } from "react";
import { cn } from "../../../components/cn";
import { errorText, fs } from "../../../platform";
import { DataTable } from "./DataTable";
import { DocumentError, DocumentLoading } from "./DocumentStatus";
import type { DocumentViewProps } from "./types";
import type { SheetData } from "./workbook";
import { readWorkbook } from "./workbookClient";

function SheetTabs({ sheets, selected, onSelect }: { sheets: readonly SheetData[]; selected: number; onSelect: (index: number) => void }) {
  return (
    <div role="tablist" data-testid="xlsx-tabs" className="flex shrink-0 overflow-x-auto border-b border-tarvolen-border bg-tarvolen-bg-muted">
      {sheets.map((sheet, index) => (
        <button
          key={index}
          type="button"
          role="tab"
          aria-selected={index === selected}
          onClick={() => onSelect(index)}
          className={cn(
            "shrink-0 px-3 py-1.5 text-[11px] whitespace-nowrap transition-colors",
            index === selected
              ? "bg-tarvolen-bg-base font-medium text-tarvolen-text-primary"
              : "text-tarvolen-text-tertiary hover:bg-tarvolen-bg-hover",
          )}
        >
          {sheet.name}
        </button>
      ))}
    </div>
  );
}

export function XlsxPreview({ path }: DocumentViewProps) {
  // Tagged with its path: a new path shows its own loading, never the last workbook.
  const [loaded, setLoaded] = useState<{ path: string; sheets: SheetData[]; error: string | null } | null>(null);
  const [selected, setSelected] = useState(0);

  useEffect(() => {
    let current = true;
    let cancel = () => {};
    setSelected(0);
    fs.readFile(path)
      .then((bytes) => {
        if (!current) return null;
        const read = readWorkbook(bytes);
        cancel = read.cancel;
        return read.promise;
      })
      .then(
        (sheets) => {
          if (current && sheets) setLoaded({ path, sheets, error: null });
        },
        (failure: unknown) => {
          if (!current) return;
          console.error("[XlsxPreview] Failed to parse:", failure);
          setLoaded({ path, sheets: [], error: errorText(failure) });
        },
      );
    return () => {
      current = false;
      cancel();
    };
  }, [path]);

  if (loaded?.path !== path) return <DocumentLoading />;
  if (loaded.error !== null) return <DocumentError message={loaded.error} />;
  const { sheets } = loaded;
  if (sheets.length === 0) return null;
  const index = Math.min(selected, sheets.length - 1);
  const sheet = sheets[index];
  return (
    <div data-testid="xlsx-preview" className="flex h-full flex-col">
      {sheets.length > 1 && <SheetTabs sheets={sheets} selected={index} onSelect={setSelected} />}
      <div className="min-h-0 flex-1">
        <DataTable key={index} headers={sheet.headers} rows={sheet.rows} totalRows={sheet.totalRows} />
      </div>
    </div>
  );
}
