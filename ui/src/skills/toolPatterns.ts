// Tool-name patterns of a skill's allowed-tools and blocked-tools lists:
// "read_file", "web_*", "*", or a name with a constraint on the tool's main
// argument in round brackets: "run_command(npm *)", "web_fetch(domain:example.com)".

export interface ToolPattern {
  toolName: string;
  constraint?: string;
  /** The name part holds a "*". */
  isWildcard: boolean;
}

export interface AllowedToolsPolicy {
  /** Plain names, and whole entries for names with a wildcard. */
  allowedToolNames: Set<string>;
  /** Per tool name, the test a tool input must pass. */
  inputValidators: Map<string, (input: unknown) => boolean>;
}

const REGEX_SPECIALS = /[.+^${}()|[\]\\]/g;

/**
 * Whether `text` matches `pattern`, where "*" stands for any run of
 * characters. Other characters of regular expressions keep their meaning
 * except the escaped ones; a pattern that makes no valid expression matches
 * nothing.
 */
export function wildcardMatch(text: string, pattern: string): boolean {
  if (pattern === "*") return true;
  if (!pattern.includes("*")) return text === pattern;
  let expression: RegExp;
  try {
    expression = new RegExp(`^${pattern.replace(REGEX_SPECIALS, "\\$&").replace(/\*/g, ".*")}$`);
  } catch {
    return false;
  }
  return expression.test(text);
}

const WITH_CONSTRAINT = /^([^(]+)\((.+)\)$/s;

export function parseToolPattern(entry: string): ToolPattern {
  const trimmed = entry.trim();
  const match = WITH_CONSTRAINT.exec(trimmed);
  if (match) {
    const toolName = match[1].trim();
    return { toolName, constraint: match[2].trim(), isWildcard: toolName.includes("*") };
  }
  return { toolName: trimmed, isWildcard: trimmed.includes("*") };
}

/** Whether the tool's name matches the entry's name part; a constraint plays no role here. */
export function matchesToolPattern(toolName: string, entry: string): boolean {
  return wildcardMatch(toolName, parseToolPattern(entry).toolName);
}

const MAIN_ARGUMENT: Record<string, string> = {
  run_command: "command",
  read_file: "path",
  write_file: "path",
  edit_file: "path",
  list_directory: "path",
  delegate_to_agent: "agent_name",
  use_skill: "skill_name",
};

function mainArgument(toolName: string, input: unknown): string | undefined {
  if (input === null || typeof input !== "object") return undefined;
  const record = input as Record<string, unknown>;
  const key = MAIN_ARGUMENT[toolName];
  if (key !== undefined) return typeof record[key] === "string" ? (record[key] as string) : undefined;
  return Object.values(record).find((value): value is string => typeof value === "string");
}

/**
 * Whether a tool input satisfies a constraint: a "*" pattern on the tool's
 * main argument, or "domain:HOST", which admits addresses of that host or a
 * name below it (and, for a value that is no address, any text holding HOST).
 */
export function checkInputConstraint(toolName: string, constraint: string, input: unknown): boolean {
  const value = mainArgument(toolName, input);
  if (value === undefined) return false;
  if (constraint.startsWith("domain:")) {
    // Host names are case-insensitive; the URL parser already lowers the value's.
    const domain = constraint.slice("domain:".length).toLowerCase();
    let host: string;
    try {
      host = new URL(value).hostname;
    } catch {
      return value.toLowerCase().includes(domain);
    }
    return host === domain || host.endsWith(`.${domain}`);
  }
  return wildcardMatch(value, constraint);
}

export function compileAllowedTools(entries: readonly string[]): AllowedToolsPolicy {
  const allowedToolNames = new Set<string>();
  const inputValidators = new Map<string, (input: unknown) => boolean>();
  for (const entry of entries) {
    const pattern = parseToolPattern(entry);
    allowedToolNames.add(pattern.isWildcard ? entry : pattern.toolName);
    const constraint = pattern.constraint;
    if (constraint !== undefined) {
      inputValidators.set(pattern.toolName, (input) => checkInputConstraint(pattern.toolName, constraint, input));
    }
  }
  return { allowedToolNames, inputValidators };
}
