// Test helpers for the conversation modules: the fake platform with its file
// system in memory, the native atomic write answered from it, and failures
// or delays of single commands on chosen paths.

import type { InvokeArgs } from "../platform";
import type { Project } from "./memory/projectStore";
import { createFakePlatform, type FakePlatform } from "../platform/fake";

export interface Disk {
  fake: FakePlatform;
  /** Puts a file in place, creating its folders. */
  put(path: string, content: string): void;
  /** A file's text; undefined when there is no such file. */
  read(path: string): string | undefined;
  /** Whether a file or folder exists. */
  has(path: string): boolean;
  /** Every file and folder. */
  list(): string[];
  /** Every "atomic_write_text", in order. */
  atomicWrites: { path: string; content: string }[];
  /** Every "append_lines", in order. */
  appends: { path: string; content: string }[];
  /** Makes the next `times` calls of `cmd` naming a path that contains `pathPart` fail with `text`. */
  fail(cmd: string, pathPart: string, times?: number, text?: string): void;
  /** Holds calls of `cmd` on paths containing `pathPart` until the returned function is called. */
  hold(cmd: string, pathPart: string): () => void;
  uninstall(): void;
}

export const READ = "plugin:fs|read_text_file";
/** Message files are read in pieces of whole lines. */
export const READ_MESSAGES = "plugin:fs|read_text_range";
export const WRITE = "plugin:fs|write_text_file";
export const ATOMIC = "atomic_write_text";
export const APPEND = "append_lines";

/** Where the fake platform puts the application data directory for `home`. */
export const appDataFor = (home = "/home/tester") => `${home}/Library/Application Support/ai.tarvolen.desktop`;

const pathsOf = (args: InvokeArgs | undefined) =>
  Object.values(args ?? {}).filter((value): value is string => typeof value === "string");

export function installDisk(home = "/home/tester"): Disk {
  const fake = createFakePlatform({ dirs: { home } });
  const faults: { cmd: string; pathPart: string; times: number; text: string }[] = [];
  const holds: { cmd: string; pathPart: string; gate: Promise<void> }[] = [];
  const atomicWrites: { path: string; content: string }[] = [];
  const appends: { path: string; content: string }[] = [];

  fake
    .handle(ATOMIC, ({ path, content }) => {
      // Like the native command: the parents are created and the file replaced whole.
      fake.files.write(String(path), String(content));
      atomicWrites.push({ path: String(path), content: String(content) });
      return null;
    })
    .handle(APPEND, ({ path, content }) => {
      // Like the native command: a torn last line is closed first, and the lines end with a line break.
      const file = String(path);
      const text = String(content);
      const old = fake.files.exists(file) ? (fake.files.read(file) ?? "") : "";
      const guard = old !== "" && !old.endsWith("\n") ? "\n" : "";
      if (text !== "") fake.files.write(file, old + guard + text + (text.endsWith("\n") ? "" : "\n"));
      appends.push({ path: file, content: text });
      return null;
    })
    .handle("hide_screen_border", null)
    .handle("window_show", null)
    .install();

  const inner = fake.api.core.invoke;
  fake.api.core.invoke = async (cmd: string, args?: InvokeArgs) => {
    const paths = pathsOf(args);
    const matches = (rule: { cmd: string; pathPart: string }) =>
      rule.cmd === cmd && paths.some((path) => path.includes(rule.pathPart));
    const held = holds.filter(matches);
    if (held.length > 0) await Promise.all(held.map((hold) => hold.gate));
    const fault = faults.find((rule) => rule.times > 0 && matches(rule));
    if (fault) {
      fault.times--;
      throw fault.text;
    }
    return inner(cmd, args);
  };

  return {
    fake,
    put: (path, content) => fake.files.write(path, content),
    read: (path) => fake.files.read(path),
    has: (path) => fake.files.exists(path),
    list: () => fake.files.list(),
    atomicWrites,
    appends,
    fail(cmd, pathPart, times = 1, text = `${cmd} failed`) {
      faults.push({ cmd, pathPart, times, text });
    },
    hold(cmd, pathPart) {
      let release!: () => void;
      const gate = new Promise<void>((resolve) => (release = resolve));
      const hold = { cmd, pathPart, gate };
      holds.push(hold);
      return () => {
        holds.splice(holds.indexOf(hold), 1);
        release();
      };
    },
    uninstall: () => fake.uninstall(),
  };
}

/** Lets started but not awaited promise chains settle (real timers only). */
export async function settle(): Promise<void> {
  for (let i = 0; i < 20; i++) await new Promise((resolve) => setTimeout(resolve, 0));
}

/** A project record for tests, named "Project {id}" in the folder "/w/{id}". */
export const testProject = (id: string, extra: Partial<Project> = {}): Project => ({
  id,
  name: `Project ${id}`,
  workspacePath: `/w/${id}`,
  pinned: false,
  archived: false,
  createdAt: 0,
  updatedAt: 0,
  lastActiveAt: 0,
  ...extra,
});
