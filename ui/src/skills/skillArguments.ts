// A skill's instruction text may name its arguments ("$0", "$ARGUMENTS[1]",
// "$ARGUMENTS"), the conversation ("${TARVOLEN_SESSION_ID}") and its own folder
// ("${TARVOLEN_SKILL_DIR}"), and may embed shell commands as "!`command`"
// whose output replaces them before the model reads the text.
//
// Values that land inside an embedded command are quoted for the shell as
// literal text, fitting the quoting around the placeholder, so an argument
// can never become a second command. Commands are found in the skill's own
// text before anything is inserted: a value that looks like "!`...`" is text,
// never a command.

import { splitCommandArgs } from "../base/commandText";
import { errorText, invoke } from "../platform";
import { useSettingsStore } from "../settings";

const INLINE_COMMAND = /!`([^`]+)`/g;
const INLINE_COMMAND_TIMEOUT_SECONDS = 10;

// One pass over the text, so an inserted value is never read for
// placeholders again. "$ARGUMENTS[n]" comes before "$ARGUMENTS"; "$n" must
// not run on into a letter, digit or "_".
const PLACEHOLDER =
  /\$ARGUMENTS\[(\d+)\]|\$(\d+)(?![A-Za-z0-9_])|\$ARGUMENTS|\$\{(?:TARVOLEN|CLAUDE)_SESSION_ID\}|\$\{(?:TARVOLEN|CLAUDE)_SKILL_DIR\}/g;

interface CommandOutput {
  stdout: string;
  stderr: string;
  code: number;
}

type Segment = { command: false; text: string } | { command: true; text: string };

/** The text cut into plain stretches and the bodies of its inline commands. */
function segments(text: string): Segment[] {
  const out: Segment[] = [];
  let last = 0;
  for (const match of text.matchAll(INLINE_COMMAND)) {
    const at = match.index;
    if (at > last) out.push({ command: false, text: text.slice(last, at) });
    out.push({ command: true, text: match[1] });
    last = at + match[0].length;
  }
  if (last < text.length) out.push({ command: false, text: text.slice(last) });
  return out;
}

type ShellContext = "plain" | "single" | "double" | "ansi";

/**
 * The quoting in force at the end of `prefix`, a piece of a shell command
 * line: outside quotes, inside '...', inside "..." or inside $'...'. A "$("
 * opens a fresh level where quotes start over, up to its ")".
 */
function shellContextAt(prefix: string): ShellContext {
  type Frame = { kind: ShellContext; parens: number };
  const stack: Frame[] = [{ kind: "plain", parens: 0 }];
  for (let i = 0; i < prefix.length; i++) {
    const ch = prefix[i];
    const top = stack[stack.length - 1];
    switch (top.kind) {
      case "single":
        if (ch === "'") stack.pop();
        break;
      case "ansi":
        if (ch === "\\") i++;
        else if (ch === "'") stack.pop();
        break;
      case "double":
        if (ch === "\\") i++;
        else if (ch === '"') stack.pop();
        else if (ch === "$" && prefix[i + 1] === "(") {
          stack.push({ kind: "plain", parens: 0 });
          i++;
        }
        break;
      case "plain":
        if (ch === "\\") i++;
        else if (ch === "'") stack.push({ kind: "single", parens: 0 });
        else if (ch === '"') stack.push({ kind: "double", parens: 0 });
        else if (ch === "$" && prefix[i + 1] === "'") {
          stack.push({ kind: "ansi", parens: 0 });
          i++;
        } else if (ch === "$" && prefix[i + 1] === "(") {
          stack.push({ kind: "plain", parens: 0 });
          i++;
        } else if (ch === "(") top.parens++;
        else if (ch === ")") {
          if (top.parens > 0) top.parens--;
          else if (stack.length > 1) stack.pop();
        }
        break;
    }
  }
  return stack[stack.length - 1].kind;
}

/** `value` written so that the shell reads it back unchanged at a place with the given quoting. */
function quoteForShell(value: string, context: ShellContext): string {
  switch (context) {
    case "plain":
      return `'${value.replace(/'/g, "'\\''")}'`;
    case "single":
      return value.replace(/'/g, "'\\''");
    case "double":
      return value.replace(/[\\"$`]/g, "\\$&");
    case "ansi":
      return value.replace(/[\\']/g, "\\$&");
  }
}

interface Values {
  args: string[];
  argumentText: string;
  skillDir: string;
  sessionId: string;
}

function valueFor(match: string, index: string | undefined, digits: string | undefined, v: Values): string {
  if (index !== undefined) return v.args[Number(index)] ?? "";
  if (digits !== undefined) return v.args[Number(digits)] ?? "";
  if (match === "$ARGUMENTS") return v.argumentText;
  return match.endsWith("SESSION_ID}") ? v.sessionId : v.skillDir;
}

function expandSegment(segment: Segment, v: Values): string {
  if (!segment.command) {
    return segment.text.replace(PLACEHOLDER, (match: string, index?: string, digits?: string) =>
      valueFor(match, index, digits, v),
    );
  }
  return segment.text.replace(PLACEHOLDER, (match: string, index: string | undefined, digits: string | undefined, offset: number, whole: string) =>
    quoteForShell(valueFor(match, index, digits, v), shellContextAt(whole.slice(0, offset))),
  );
}

function values(argumentText: string, skillDir: string, sessionId: string): Values {
  return { args: splitCommandArgs(argumentText), argumentText, skillDir, sessionId };
}

function withArgumentsLine(original: string, expanded: string, argumentText: string): string {
  return argumentText !== "" && !original.includes("$ARGUMENTS") ? `${expanded}\nARGUMENTS: ${argumentText}` : expanded;
}

/**
 * Replaces the argument and variable placeholders of a skill text. When
 * arguments are given and the text never names "$ARGUMENTS", they are added as
 * a last line "ARGUMENTS: ...".
 */
export function expandSkillArguments(text: string, argumentText: string, skillDir: string, sessionId: string): string {
  const v = values(argumentText, skillDir, sessionId);
  const expanded = segments(text)
    .map((segment) => (segment.command ? `!\`${expandSegment(segment, v)}\`` : expandSegment(segment, v)))
    .join("");
  return withArgumentsLine(text, expanded, argumentText);
}

/** One inline command's replacement: its trimmed output, or a bracketed note of its failure. */
async function runInlineCommand(command: string, cwd: string): Promise<string> {
  try {
    const out = await invoke<CommandOutput>("run_shell_command", {
      command,
      cwd,
      background: false,
      timeout: INLINE_COMMAND_TIMEOUT_SECONDS,
      sandboxEnabled: true,
      extraWritablePaths: [cwd],
      networkIsolation: false,
    });
    return out.code === 0 ? out.stdout.trim() : `[Command failed: ${out.stderr.trim()}]`;
  } catch (reason) {
    return `[Command error: ${errorText(reason)}]`;
  }
}

/** Runs every "!`command`" of the text at once (in `cwd`) and puts each one's result in its place. */
export async function expandInlineCommands(text: string, cwd: string): Promise<string> {
  const parts = segments(text);
  if (!parts.some((p) => p.command)) return text;
  const results = await Promise.all(parts.map((p) => (p.command ? runInlineCommand(p.text, cwd) : p.text)));
  return results.join("");
}

/**
 * The text of a skill invoked as "/name arguments": placeholders expanded
 * and, when the setting allowSkillCommands is on, the skill's own inline
 * commands run and replaced by their results. Only commands written in the
 * skill text run; nothing an argument brings in is run.
 */
export async function expandInvokedSkill(
  text: string,
  argumentText: string,
  skillDir: string,
  sessionId: string,
): Promise<string> {
  if (!useSettingsStore.getState().allowSkillCommands) {
    return expandSkillArguments(text, argumentText, skillDir, sessionId);
  }
  const v = values(argumentText, skillDir, sessionId);
  const results = await Promise.all(
    segments(text).map((segment) =>
      segment.command ? runInlineCommand(expandSegment(segment, v), skillDir) : expandSegment(segment, v),
    ),
  );
  return withArgumentsLine(text, results.join(""), argumentText);
}
