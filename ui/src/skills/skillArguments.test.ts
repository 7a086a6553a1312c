import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import type { InvokeArgs } from "../platform";
import { createFakePlatform, type FakePlatform } from "../platform/fake";
import { useSettingsStore } from "../settings";
import { expandInlineCommands, expandInvokedSkill, expandSkillArguments } from "./skillArguments";

// The shell tests run the expanded commands through a real bash, so what is
// checked is what the shell makes of the quoting, not its spelling.
interface NodeApis {
  spawnSync(cmd: string, args: string[], opts: object): { stdout: string; stderr: string; status: number | null };
  mkdtempSync(prefix: string): string;
  mkdirSync(path: string): void;
  writeFileSync(path: string, data: string): void;
  readdirSync(path: string): string[];
  rmSync(path: string, opts: object): void;
  tmpdir(): string;
}
let node: NodeApis;
const tempDirs: string[] = [];

function tempDir(prefix: string): string {
  const dir = node.mkdtempSync(`${node.tmpdir()}/${prefix}`);
  tempDirs.push(dir);
  return dir;
}

beforeAll(async () => {
  // Specifiers held in variables: the interface's type set has no Node types.
  const names = ["node:child_process", "node:fs", "node:os"];
  const [cp, fsMod, os] = await Promise.all(names.map((name) => import(/* @vite-ignore */ name)));
  node = { spawnSync: cp.spawnSync, ...fsMod, tmpdir: os.tmpdir } as NodeApis;
});

afterAll(() => {
  for (const dir of tempDirs) node.rmSync(dir, { recursive: true, force: true });
});

let fake: FakePlatform;

beforeEach(() => {
  fake = createFakePlatform().install();
  useSettingsStore.setState({ allowSkillCommands: true });
});

afterEach(() => fake.uninstall());

/** Answers run_shell_command by running the command with bash in its folder. */
function realShell(): void {
  fake.handle("run_shell_command", ({ command, cwd, timeout }: InvokeArgs) => {
    const out = node.spawnSync("bash", ["-c", String(command)], {
      cwd: String(cwd),
      encoding: "utf8",
      timeout: Number(timeout) * 1000,
    });
    return { stdout: out.stdout, stderr: out.stderr, code: out.status ?? -1 };
  });
}

describe("expandSkillArguments", () => {
  it.each([
    ["deploy to $0 in $1", "staging eu-west", "deploy to staging in eu-west\nARGUMENTS: staging eu-west"],
    ["deploy to $0 ($ARGUMENTS)", "staging eu-west", "deploy to staging (staging eu-west)"],
    ["Do it.", "a b", "Do it.\nARGUMENTS: a b"],
    ["All: [$ARGUMENTS]", "", "All: []"],
    ["All: [$ARGUMENTS]", "x  y", "All: [x  y]"],
    ["Costs $5 or $5a", "x", "Costs  or $5a\nARGUMENTS: x"],
    ["$0|$1|$2", 'a "b c" d', "a|b c|d\nARGUMENTS: a \"b c\" d"],
    ["$ARGUMENTS[1] then [$ARGUMENTS[9]]", "x y", "y then []"],
    ["[$0]", "'' x", "[]\nARGUMENTS: '' x"],
    // Inserted values are never read for placeholders again.
    ["$0 and $1", "'$1' '${TARVOLEN_SKILL_DIR}'", "$1 and ${TARVOLEN_SKILL_DIR}\nARGUMENTS: '$1' '${TARVOLEN_SKILL_DIR}'"],
  ])("expands %j with %j", (text, args, expected) => {
    expect(expandSkillArguments(text, args, "/skills/x", "conv-1")).toBe(expected);
  });

  it("replaces the session and folder variables under both names", () => {
    const text = "${TARVOLEN_SESSION_ID} ${CLAUDE_SESSION_ID} ${TARVOLEN_SKILL_DIR} ${CLAUDE_SKILL_DIR}";
    expect(expandSkillArguments(text, "", "/skills/x", "conv-1")).toBe("conv-1 conv-1 /skills/x /skills/x");
  });

  it("quotes values inside an inline command as one shell word, and leaves the rest of the text literal", () => {
    expect(expandSkillArguments("Say $0: !`printf %s $0`", `"it's"`, "/d", "c")).toBe(
      "Say it's: !`printf %s 'it'\\''s'`\nARGUMENTS: \"it's\"",
    );
  });
});

describe("inline commands", () => {
  it("puts each command's trimmed output, failure or error in its place", async () => {
    fake.handle("run_shell_command", ({ command }) => {
      if (command === "date") return { stdout: "  Mon\n", stderr: "", code: 0 };
      if (command === "ls nope") return { stdout: "", stderr: "ls: nope: No such file\n", code: 2 };
      throw "Failed to spawn command: boom";
    });
    const text = "Today: !`date`\nFiles: !`ls nope`\nOther: !`x`";
    expect(await expandInlineCommands(text, "/skills/x")).toBe(
      "Today: Mon\nFiles: [Command failed: ls: nope: No such file]\nOther: [Command error: Failed to spawn command: boom]",
    );
    expect(fake.callsTo("run_shell_command")[0]).toEqual({
      command: "date",
      cwd: "/skills/x",
      background: false,
      timeout: 10,
      sandboxEnabled: true,
      extraWritablePaths: ["/skills/x"],
      networkIsolation: false,
    });
  });

  it("leaves a text without inline commands alone", async () => {
    expect(await expandInlineCommands("a `code` and !not", "/d")).toBe("a `code` and !not");
    expect(fake.callsTo("run_shell_command")).toEqual([]);
  });

  it("keeps the commands as written when skill commands are turned off", async () => {
    useSettingsStore.setState({ allowSkillCommands: false });
    expect(await expandInvokedSkill("Run !`ls $0`", "src", "/d", "c")).toBe("Run !`ls 'src'`\nARGUMENTS: src");
    expect(fake.callsTo("run_shell_command")).toEqual([]);
  });

  it("runs only the skill's own commands, never one an argument brings in", async () => {
    fake.handle("run_shell_command", () => ({ stdout: "ran", stderr: "", code: 0 }));
    const out = await expandInvokedSkill("Topic: $ARGUMENTS\n!`echo hi`", "!`touch /tmp/x` $0", "/d", "c");
    expect(out).toBe("Topic: !`touch /tmp/x` $0\nran");
    expect(fake.callsTo("run_shell_command").map((a) => a?.command)).toEqual(["echo hi"]);
  });
});

describe("arguments reaching a real shell", () => {
  const HOSTILE = [
    "a; touch pwned",
    "$(touch pwned)",
    "`touch pwned`",
    "'; touch pwned; '",
    '"; touch pwned; "',
    '\\"; touch pwned #',
    "it's \"quoted\" $HOME \\ end",
  ];
  const TEMPLATES = [
    "!`printf %s $ARGUMENTS`",
    '!`printf %s "$ARGUMENTS"`',
    "!`printf %s '$ARGUMENTS'`",
    "!`printf %s $'$ARGUMENTS'`",
    '!`printf %s "$(printf %s $ARGUMENTS)"`',
    "!`printf %s $ARGUMENTS[0]`",
  ];

  it.each(TEMPLATES)("%s passes each hostile argument as text and runs nothing else", async (template) => {
    realShell();
    const dir = tempDir("skill-args-");
    for (const value of HOSTILE) {
      // Quoted as a whole so that $ARGUMENTS[0] holds the same text.
      const argumentText = `'${value.replace(/'/g, "'\\''")}'`;
      const expected = template.includes("[0]") ? value : argumentText;
      expect(await expandInvokedSkill(template, argumentText, dir, "c")).toBe(expected);
    }
    expect(node.readdirSync(dir)).toEqual([]);
  });

  it("quotes the skill's folder as one word", async () => {
    realShell();
    const dir = `${tempDir("skill-dir-")}/it's a $dir`;
    node.mkdirSync(dir);
    node.writeFileSync(`${dir}/note.txt`, "found");
    expect(await expandInvokedSkill("!`cat ${TARVOLEN_SKILL_DIR}/note.txt`", "", dir, "c")).toBe("found");
  });
});
