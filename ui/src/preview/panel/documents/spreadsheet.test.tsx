import { act, cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import * as XLSX from "xlsx";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createFakePlatform, type FakePlatform } from "../../../platform/fake";
import { initLocaleSetting } from "../../../settings/i18n";
import { parseCsv } from "./csv";
import { CsvPreview } from "./CsvPreview";
import { DataTable, columnLetter } from "./DataTable";
import { readSheets } from "./workbook";
import { XlsxPreview } from "./XlsxPreview";

// Workers do not exist here: the workbook is read in-process, by the same code the worker runs.
vi.mock("./workbookClient", async () => {
  const xlsx = await import("xlsx");
  const { readSheets: read } = await import("./workbook");
  return {
    readWorkbook: (bytes: Uint8Array) => ({ promise: Promise.resolve().then(() => read(xlsx, bytes)), cancel: () => undefined }),
  };
});

let fake: FakePlatform;

beforeEach(() => {
  fake = createFakePlatform().install();
  initLocaleSetting("en-US");
});

afterEach(() => {
  cleanup();
  fake.uninstall();
  initLocaleSetting("system");
});

type Cell = string | number | boolean | Date | null;

/** An .xlsx file holding the sheets given, as SheetJS writes one. */
function workbook(sheets: Record<string, Cell[][]>): Uint8Array {
  const book = XLSX.utils.book_new();
  for (const [name, rows] of Object.entries(sheets)) XLSX.utils.book_append_sheet(book, XLSX.utils.aoa_to_sheet(rows), name);
  return new Uint8Array(XLSX.write(book, { type: "array", bookType: "xlsx" }) as ArrayBuffer);
}

const tableText = (table: HTMLElement) =>
  [...table.querySelectorAll("tr")].map((row) => [...row.querySelectorAll("th, td")].map((cell) => cell.textContent));

describe("parseCsv", () => {
  it.each([
    { why: "a quoted field keeps commas and line breaks", text: 'name,note\nAda,"one, two\nthree"', rows: [["Ada", "one, two\nthree"]] },
    { why: "two quotes inside quotes give one", text: 'q\n"say ""hi"""', rows: [['say "hi"']] },
    { why: "a quote in mid-field starts a quoted part", text: 'a,b\nx"y,z"w,v', rows: [["xy,zw", "v"]] },
    { why: "blank lines and lines of commas only are skipped", text: "a,b\n\n,\n1,2\n,,,\n", rows: [["1", "2"]] },
    { why: "a long line is cut, a short one padded", text: "a,b,c\n1,2,3,4\n5", rows: [["1", "2", "3"], ["5", "", ""]] },
    { why: "a carriage return alone ends a line", text: "a,b\r1,2\r3,4", rows: [["1", "2"], ["3", "4"]] },
    { why: "nothing is trimmed", text: " a , b \n 1 ,2", rows: [[" 1 ", "2"]] },
  ])("$why", ({ text, rows }) => {
    expect(parseCsv(text).rows).toEqual(rows);
  });

  it("reads Windows line ends, and a file with a byte-order mark, as the plain file", () => {
    const plain = parseCsv('id,name\n1,"x\ny"\n2,z\n');
    expect(parseCsv('id,name\r\n1,"x\ny"\r\n2,z\r\n')).toEqual(plain);
    expect(parseCsv('\uFEFFid,name\n1,"x\ny"\n2,z\n')).toEqual(plain);
    expect(plain).toEqual({ headers: ["id", "name"], rows: [["1", "x\ny"], ["2", "z"]] });
  });

  it("gives an empty table for empty text and for blank lines only", () => {
    for (const text of ["", "\n\r\n", ",,\n"]) expect(parseCsv(text)).toEqual({ headers: [], rows: [] });
  });
});

describe("DataTable", () => {
  it.each([
    [0, "A"],
    [25, "Z"],
    [26, "AA"],
    [27, "AB"],
    [701, "ZZ"],
    [702, "AAA"],
  ])("names column %i %s", (index, letters) => {
    expect(columnLetter(index)).toBe(letters);
  });

  it("names empty headers by their column, fits rows to the headers and shows cells as text", () => {
    render(<DataTable headers={["Name", "", "", "Note"]} rows={[["Ada", "1", "2", "<b>bold</b>", "extra"], ["Bob"]]} />);
    const table = screen.getByTestId("data-table");
    expect(tableText(table)).toEqual([
      ["Name", "B", "C", "Note"],
      ["Ada", "1", "2", "<b>bold</b>"],
      ["Bob", "", "", ""],
    ]);
    expect(table.querySelector("b")).toBeNull();
  });

  it("shows the banner only when rows were cut", () => {
    const rows = [["1"], ["2"]];
    const { rerender } = render(<DataTable headers={["n"]} rows={rows} totalRows={2500} />);
    expect(screen.getByTestId("data-table-banner").textContent).toBe("Showing 2 of 2500 rows");
    rerender(<DataTable headers={["n"]} rows={rows} totalRows={2} />);
    expect(screen.queryByTestId("data-table-banner")).toBeNull();
    rerender(<DataTable headers={["n"]} rows={rows} />);
    expect(screen.queryByTestId("data-table-banner")).toBeNull();
  });

  it('shows "No data" for a table without headers or rows', () => {
    render(<CsvPreview path="/w/empty.csv" content="" />);
    expect(screen.getByTestId("data-table-empty").textContent).toBe("No data");
  });
});

describe("readSheets", () => {
  it("cuts a sheet at 1000 data rows and still counts them all", () => {
    const column = (count: number) => [["n"], ...Array.from({ length: count }, (_, i) => [i + 1])];
    const sheets = readSheets(XLSX, workbook({ Big: column(2500), Exact: column(1000) }));
    expect(sheets.map((s) => [s.name, s.rows.length, s.totalRows])).toEqual([
      ["Big", 1000, 2500],
      ["Exact", 1000, 1000],
    ]);
    expect(sheets[0].rows[999]).toEqual(["1000"]);
  });

  it("gives raw values as text, keeps blank rows and fills blank cells", () => {
    const bytes = workbook({ Data: [["item", "price", "", "when"], ["tea", 1.5, null, new Date(Date.UTC(2024, 0, 2))], [], ["cake", 0.1 + 0.2, true]] });
    const [sheet] = readSheets(XLSX, bytes);
    expect(sheet.headers).toEqual(["item", "price", "", "when"]);
    expect(sheet.rows).toEqual([
      ["tea", "1.5", "", "45293"],
      ["", "", "", ""],
      ["cake", "0.30000000000000004", "true", ""],
    ]);
  });

  it("gives an empty sheet no headers and no rows", () => {
    expect(readSheets(XLSX, workbook({ Empty: [] }))).toEqual([{ name: "Empty", headers: [], rows: [], totalRows: 0 }]);
  });
});

describe("XlsxPreview", () => {
  it("offers a tab per sheet and shows the selected one, starting over at the first for a new file", async () => {
    fake.files.write("/w/a.xlsx", workbook({ People: [["name"], ["Ada"]], Cities: [["city", "pop"], ["Oslo", 709000]] }));
    fake.files.write("/w/b.xlsx", workbook({ First: [["x"], ["1"]], Second: [["y"], ["2"]] }));
    const { rerender } = render(<XlsxPreview path="/w/a.xlsx" />);
    expect(screen.getByTestId("document-loading").textContent).toBe("Loading...");

    const tabs = await screen.findByTestId("xlsx-tabs");
    expect(within(tabs).getAllByRole("tab").map((tab) => [tab.textContent, tab.getAttribute("aria-selected")])).toEqual([
      ["People", "true"],
      ["Cities", "false"],
    ]);
    expect(tableText(screen.getByTestId("data-table"))).toEqual([["name"], ["Ada"]]);

    fireEvent.click(within(tabs).getByRole("tab", { name: "Cities" }));
    expect(tableText(screen.getByTestId("data-table"))).toEqual([
      ["city", "pop"],
      ["Oslo", "709000"],
    ]);

    rerender(<XlsxPreview path="/w/b.xlsx" />);
    await waitFor(() => expect(tableText(screen.getByTestId("data-table"))).toEqual([["x"], ["1"]]));
    expect(within(screen.getByTestId("xlsx-tabs")).getByRole("tab", { name: "First" }).getAttribute("aria-selected")).toBe("true");
  });

  it("shows a workbook of one sheet without a tab strip", async () => {
    fake.files.write("/w/one.xls", workbook({ Only: [["a"], ["1"]] }));
    render(<XlsxPreview path="/w/one.xls" />);
    await screen.findByTestId("data-table");
    expect(screen.queryByTestId("xlsx-tabs")).toBeNull();
  });

  it("shows and logs the library's message for a file it cannot read", async () => {
    const logged = vi.spyOn(console, "error").mockImplementation(() => undefined);
    fake.files.write("/w/broken.xlsx", new Uint8Array([0x50, 0x4b, 0x03, 0x04, 1, 2, 3]));
    render(<XlsxPreview path="/w/broken.xlsx" />);
    const error = await screen.findByTestId("document-error");
    expect(error.textContent).not.toBe("");
    expect(logged).toHaveBeenCalledWith("[XlsxPreview] Failed to parse:", expect.objectContaining({ message: error.textContent }));
  });

  it("drops a workbook whose path was replaced while it was read", async () => {
    let release: (value: Uint8Array) => void = () => undefined;
    fake.handle("plugin:fs|read_file", ({ path }) =>
      path === "/w/old.xlsx" ? new Promise<Uint8Array>((resolve) => (release = resolve)) : workbook({ New: [["new"], ["1"]] }),
    );
    const { rerender } = render(<XlsxPreview path="/w/old.xlsx" />);
    rerender(<XlsxPreview path="/w/new.xlsx" />);
    await waitFor(() => expect(tableText(screen.getByTestId("data-table"))[0]).toEqual(["new"]));
    await act(async () => release(workbook({ Old: [["old"], ["1"]] })));
    expect(tableText(screen.getByTestId("data-table"))[0]).toEqual(["new"]);
  });
});
