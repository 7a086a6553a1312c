// The interface's floor plan as rules (docs/architecture.md says what lives on
// each floor). Imports run downward: a folder may import the folders on the
// floors below it and never one above it; folders that share a floor do not
// import each other. `npm run layers` checks it; `make test` runs that.

/** From the ground up. An array is a floor of sibling folders. */
const FLOORS = [
  "platform",
  "base",
  "settings",
  "conversations",
  "llm",
  "notices",
  "skills",
  "agent",
  ["mcp", "computerUse", "channels"],
  "automation",
  "components",
  "preview",
  "app",
];

const floors = FLOORS.map((floor) => (Array.isArray(floor) ? floor : [floor]));
const under = (folders) => `^src/(${folders.join("|")})/`;

const floorRules = floors.flatMap((floor, index) => {
  const above = floors.slice(index + 1).flat();
  return floor.map((folder) => {
    const forbidden = [...above, ...floor.filter((other) => other !== folder)];
    return {
      name: `floor-${folder}`,
      comment: `src/${folder}/ may import only the floors below it`,
      severity: "error",
      from: { path: under([folder]) },
      to: { path: under(forbidden) },
    };
  });
}).filter((rule) => rule.to.path !== "^src/()/");

/** The page entry sits on top of everything; only it loads the benchmark pieces. */
const entryRules = [
  {
    name: "entry-on-top",
    comment: "nothing imports the page entry",
    severity: "error",
    from: {},
    to: { path: "^src/main\\.tsx$" },
  },
  {
    name: "bench-from-entry",
    comment: "only the page entry and the benchmarks themselves import src/bench/",
    severity: "error",
    from: { pathNot: "^src/(main\\.tsx$|bench/)" },
    to: { path: "^src/bench/" },
  },
];

module.exports = {
  forbidden: [
    ...floorRules,
    ...entryRules,
    {
      name: "no-cycles",
      comment: "a cycle couples its modules into one; break it with a downward import or a link registry",
      severity: "error",
      from: {},
      to: { circular: true },
    },
    {
      name: "no-unknown-folder",
      comment: "every folder of src/ has its floor in the plan above",
      severity: "error",
      from: { path: "^src/", pathNot: `${under(floors.flat().concat(["bench", "assets", "styles"]))}|^src/[^/]+$` },
      to: {},
    },
    {
      name: "resolvable",
      comment: "a relative import names a file that exists",
      severity: "error",
      from: {},
      to: { couldNotResolve: true, path: "^\\." },
    },
  ],
  options: {
    // TypeScript 7 has no compiler API for the checker yet; Babel reads the sources.
    babelConfig: { fileName: "scripts/depcruise-babel.cjs" },
    enhancedResolveOptions: {
      extensions: [".ts", ".tsx", ".js", ".mjs", ".json"],
      conditionNames: ["import", "require", "node", "default"],
    },
    tsConfig: { fileName: "tsconfig.json" },
    doNotFollow: { path: "node_modules" },
    exclude: { path: "(^|/)node_modules/|^\\.\\./" },
  },
};
