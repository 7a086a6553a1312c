// Installing skills with the command-line installer "skills" through npx,
// for a repository the user names. The repository travels as one argument of
// an argument vector, so nothing in it is read by a shell.

import { invoke } from "../../platform";

interface CommandOutput {
  stdout: string;
  stderr: string;
  code: number;
}

/** The program and arguments that install `repository`. */
export function npxInstallCommand(repository: string): { program: string; args: string[] } {
  return { program: "npx", args: ["-y", "skills", "add", repository, "-y", "-g"] };
}

/**
 * Runs the installer for the trimmed repository text (nothing for an empty
 * one). Throws with the installer's error output, or "Exit code N" when it
 * printed none. The installer writes to the user's global skill folders, so
 * it runs outside the command sandbox.
 */
export async function installSkillWithNpx(repository: string): Promise<void> {
  const repo = repository.trim();
  if (repo === "") return;
  // The installer would read a leading "-" as one of its options.
  if (repo.startsWith("-")) throw new Error(`Invalid repository: ${repo}`);
  const { program, args } = npxInstallCommand(repo);
  const out = await invoke<CommandOutput>("run_argv_command", { program, args, timeout: 60, sandboxEnabled: false });
  if (out.code !== 0) throw new Error(out.stderr.trim() !== "" ? out.stderr : `Exit code ${out.code}`);
}
