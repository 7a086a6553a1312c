// A comma-separated file, every row, from the text the panel has read.

import { useMemo } from "react";
import { parseCsv } from "./csv";
import { DataTable } from "./DataTable";
import type { DocumentViewProps } from "./types";

export function CsvPreview({ content = "" }: DocumentViewProps) {
  const { headers, rows } = useMemo(() => parseCsv(content), [content]);
  return <DataTable headers={headers} rows={rows} />;
}
