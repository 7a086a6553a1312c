// Comma-separated text as a table: the first record gives the headers, every
// other record is fitted to them. Comma is the only separator and nothing is
// trimmed; a byte-order mark in front is an encoding mark, not text.

export interface CsvTable {
  headers: string[];
  rows: string[][];
}

export function parseCsv(text: string): CsvTable {
  const records: string[][] = [];
  let record: string[] = [];
  let field = "";
  let quoted = false;

  const endField = () => {
    record.push(field);
    field = "";
  };
  // Blank lines, and lines of separators only, hold nothing worth a row.
  const endRecord = () => {
    endField();
    if (record.some((value) => value !== "")) records.push(record);
    record = [];
  };

  for (let i = text.charCodeAt(0) === 0xfeff ? 1 : 0; i < text.length; i++) {
    const char = text[i];
    if (quoted) {
      if (char !== '"') field += char;
      else if (text[i + 1] === '"') {
        field += '"';
        i++;
      } else quoted = false;
    } else if (char === '"') quoted = true;
    else if (char === ",") endField();
    else if (char === "\n" || char === "\r") {
      if (char === "\r" && text[i + 1] === "\n") i++;
      endRecord();
    } else field += char;
  }
  endRecord();

  const [headers, ...rest] = records;
  if (!headers) return { headers: [], rows: [] };
  const width = headers.length;
  const rows = rest.map((row) => (row.length >= width ? row.slice(0, width) : [...row, ...Array<string>(width - row.length).fill("")]));
  return { headers, rows };
}
