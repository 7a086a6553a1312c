// Two facts about a path that the platform's typed file wrapper does not give:
// whether the path itself is a symbolic link, and where it really leads once
// every link on the way is followed. Both answer "don't know" (false / null)
// when the look-up fails, and callers decide with what they have.

import { invoke } from "../platform";

interface CommandOutput {
  stdout: string;
  stderr: string;
  code: number;
}

/** Whether the path itself (not what it leads to) is a symbolic link; false when that cannot be told. */
export async function isSymbolicLink(path: string): Promise<boolean> {
  try {
    const info = await invoke<{ isSymlink?: boolean }>("plugin:fs|stat", { path });
    return info?.isSymlink === true;
  } catch {
    return false;
  }
}

/**
 * The absolute path with every symbolic link resolved (missing parts allowed);
 * null when it cannot be resolved. The path goes to `realpath` as one argument
 * of its own, so no text in it is read as an option or by a shell.
 */
export async function resolveRealPath(path: string): Promise<string | null> {
  try {
    const out = await invoke<CommandOutput>("run_argv_command", {
      program: "realpath",
      args: ["-m", "-z", "--", path],
      timeout: 5,
      sandboxEnabled: false,
    });
    if (out.code !== 0) return null;
    const real = out.stdout.endsWith("\0") ? out.stdout.slice(0, -1) : out.stdout;
    return real.startsWith("/") ? real : null;
  } catch {
    return null;
  }
}

/** Whether `path` is `root` or lies below it, comparing whole path components. */
export function isAtOrUnder(path: string, root: string): boolean {
  if (path === root) return true;
  return path.startsWith(root.endsWith("/") ? root : `${root}/`);
}
