// The permission modes as decision tables, the folders a command may write
// without asking, and where a command writes.

import type { PermissionMode } from "../../settings";
import type { CommandClassification } from "./commandSafety";
import { toolLinks, type Capability } from "./toolLinks";

export type PermissionDecision = "allow" | "confirm" | "review";
export type WriteScope = "inside" | "outside" | "unknown";

export interface PermissionPolicy {
  decideCommand(classification: CommandClassification, readOnly: boolean, writeScope: WriteScope): PermissionDecision;
  decideFileAccess(capability: Capability, outsideWorkspace: boolean): PermissionDecision;
}

function policyAsking(ask: PermissionDecision): PermissionPolicy {
  return {
    decideCommand(classification, readOnly, writeScope) {
      if (readOnly) return "allow";
      if (classification.level === "danger" || classification.level === "warn") return ask;
      if (writeScope === "outside") return ask;
      return "allow";
    },
    decideFileAccess(_capability, outsideWorkspace) {
      return outsideWorkspace ? ask : "allow";
    },
  };
}

const POLICIES: Readonly<Record<PermissionMode, PermissionPolicy>> = {
  standard: policyAsking("confirm"),
  smart: policyAsking("review"),
  autonomous: policyAsking("allow"),
};

/** The mode's policy; any value but "smart" and "autonomous" is read as "standard". */
export function getPermissionPolicy(mode: string | undefined): PermissionPolicy {
  return mode === "smart" || mode === "autonomous" ? POLICIES[mode] : POLICIES.standard;
}

/** Backslashes to "/", runs of "/" to one, trailing "/" removed. */
function normalizeRoot(path: string): string {
  const forward = path.replace(/\\/g, "/").replace(/\/{2,}/g, "/");
  return forward.length > 1 ? forward.replace(/\/+$/, "") : forward;
}

/** The workspace, every folder granted in the path guard, and the shared temporary folders. */
export function getWritableRoots(): string[] {
  const links = toolLinks();
  const workspace = links.currentWorkspace();
  const roots = [...(workspace ? [workspace] : []), ...links.getGrantedPaths(), "/tmp", "/private/tmp", "/var/tmp"];
  return roots.map(normalizeRoot);
}

const REDIRECTION = /(?:^|\s)\d?>>?\s*("[^"]*"|'[^']*'|[^\s|&;<>]+)/g;
const WORD = /"[^"]*"|'[^']*'|\S+/g;
const FIRST_COMMAND_END = /&&|\|\||\||;/;

function writeTargets(command: string): string[] {
  const targets = [...command.matchAll(REDIRECTION)].map((m) => m[1]);
  const first = command.split(FIRST_COMMAND_END)[0];
  const words = first.match(WORD) ?? [];
  const [program, ...rest] = words;
  if (program === "cp" || program === "mv" || program === "tee" || program === "install") {
    const args = rest.filter((word) => !word.startsWith("-"));
    if (program === "tee") targets.push(...args);
    else if (args.length >= 2) targets.push(args[args.length - 1]);
  }
  return targets;
}

function unquote(text: string): string {
  if (text.length >= 2 && (text[0] === '"' || text[0] === "'") && text[text.length - 1] === text[0]) return text.slice(1, -1);
  return text;
}

/** The absolute, lexically resolved target; null when it cannot be resolved. */
function resolveTarget(raw: string, cwd: string | null, home: string): string | null {
  let target = unquote(raw);
  if (target === "") return null;
  if (target === "~" || target.startsWith("~/")) target = home + target.slice(1);
  else if (!target.startsWith("/") && !/^[A-Za-z]:[\\/]/.test(target)) {
    if (!cwd) return null;
    target = `${cwd}/${target}`;
  }
  const segments: string[] = [];
  for (const segment of target.replace(/\\/g, "/").split("/")) {
    if (segment === "" || segment === ".") continue;
    if (segment === "..") segments.pop();
    else segments.push(segment);
  }
  return `/${segments.join("/")}`;
}

function isUnder(path: string, root: string): boolean {
  return path === root || path.startsWith(root.endsWith("/") ? root : `${root}/`);
}

/** Where the command writes, against the writable roots. */
export function commandWriteScope(command: string, cwd: string | null | undefined, home: string): WriteScope {
  const targets = writeTargets(command);
  if (targets.length === 0) return "unknown";
  const resolved: string[] = [];
  for (const raw of targets) {
    const path = resolveTarget(raw, cwd ?? null, home);
    if (path === null) return "unknown";
    resolved.push(path);
  }
  const roots = getWritableRoots();
  return resolved.every((path) => roots.some((root) => isUnder(path, root))) ? "inside" : "outside";
}
