import { describe, expect, it } from "vitest";
import { fuzzyReplace, patchFailureHints } from "./skillPatch";

const FILE = ["# Steps", "", "1. Open the export page", "    2. Pick  the\trange", "3. Download", ""].join("\n");

describe("fuzzy replace", () => {
  it("tries exact, then line-trimmed, then whitespace-normalized, keeping the rest byte for byte", () => {
    const cases: [string, string, string, string, string][] = [
      ["exact", "3. Download", "3. Save", "exact", FILE.replace("3. Download", "3. Save")],
      ["indentation only", "\t2. Pick  the\trange", "2. Pick dates", "line_trimmed", FILE.replace("    2. Pick  the\trange", "2. Pick dates")],
      [
        "whole lines with their line feed",
        "  1. Open the export page\n2. Pick  the\trange\n",
        "1. Open it\n",
        "line_trimmed",
        ["# Steps", "", "1. Open it", "3. Download", ""].join("\n"),
      ],
      ["doubled blanks inside a line", "Pick the range", "Pick a range", "whitespace_normalized", FILE.replace("Pick  the\trange", "Pick a range")],
    ];
    for (const [what, oldString, newString, strategy, expected] of cases) {
      const outcome = fuzzyReplace(FILE, oldString, newString, false);
      expect([what, outcome]).toEqual([what, { ok: true, text: expected, count: 1, strategy }]);
    }
  });

  it("refuses several matches unless all are asked for, and explains a miss", () => {
    const text = "a = 1\nb = 1\n";
    expect(fuzzyReplace(text, "= 1", "= 2", false)).toEqual({
      ok: false,
      error: "Found 2 matches for old_string using 'exact' strategy. Provide more surrounding context to make the match unique, or pass replace_all=true.",
    });
    expect(fuzzyReplace(text, "= 1", "= 2", true)).toEqual({ ok: true, text: "a = 2\nb = 2\n", count: 2, strategy: "exact" });
    expect(fuzzyReplace(text, "", "x", false)).toEqual({ ok: false, error: "old_string cannot be empty" });
    expect(fuzzyReplace(text, "a", "a", false)).toEqual({ ok: false, error: "old_string and new_string are identical" });
    expect(fuzzyReplace(text, "c = 3", "c = 4", false)).toEqual({
      ok: false,
      error: "Could not find a match for old_string in the file (tried exact, line-trimmed, whitespace-normalized).",
    });
  });

  it("points a failed patch at the file's headings and its closest line", () => {
    const text = ["# Title", "intro", "## Usage", "run the exporter daily", "## Notes", "x"].join("\n");
    expect(patchFailureHints(text, "  run the export weekly\nmore")).toEqual({
      file_structure: { total_lines: 6, headings: ["# Title", "## Usage", "## Notes"] },
      closest_match: { line_text: "run the exporter daily", line_number: 4, surrounding_context: "intro\n## Usage\nrun the exporter daily\n## Notes\nx" },
    });
    expect(patchFailureHints(text, "zz").closest_match).toBeUndefined();
  });
});
