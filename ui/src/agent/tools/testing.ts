// Test support: the fake platform with its file system and command runners
// answered by the real machine, inside a temporary folder, so the file tools
// meet real files and real grep, find, tar, unzip and pdftotext.

import { spawn } from "node:child_process";
import * as nodeFs from "node:fs";
import * as os from "node:os";
import * as nodePath from "node:path";
import { createFakePlatform, type FakePlatform } from "../../platform/fake";

export interface RealPlatform {
  fake: FakePlatform;
  /** The temporary folder; also the working folder of commands run without one. */
  root: string;
  /** Absolute path inside `root`. */
  at(...parts: string[]): string;
  /** Removes the folder and puts the previous page API back. */
  dispose(): void;
}

interface Output {
  stdout: string;
  stderr: string;
  code: number;
}

function systemText(error: unknown): string {
  const e = error as NodeJS.ErrnoException;
  const texts: Record<string, string> = {
    ENOENT: "No such file or directory",
    EACCES: "Permission denied",
    EISDIR: "Is a directory",
    ENOTDIR: "Not a directory",
    EEXIST: "File exists",
    ENOTEMPTY: "Directory not empty",
  };
  return (e.code && texts[e.code]) || e.message;
}

/** A file-system call failing with the native side's wording. */
function native<T>(step: string, path: string, work: () => T): T {
  try {
    return work();
  } catch (error) {
    throw `${step} ${path}: ${systemText(error)}`;
  }
}

function run(program: string, args: string[], cwd: string, timeoutS: number): Promise<Output> {
  return new Promise((resolve, reject) => {
    const child = spawn(program, args, { cwd, stdio: ["ignore", "pipe", "pipe"] });
    let stdout = "";
    let stderr = "";
    const timer = setTimeout(() => child.kill("SIGKILL"), timeoutS * 1000);
    child.stdout.on("data", (chunk: Buffer) => (stdout += chunk.toString("utf8")));
    child.stderr.on("data", (chunk: Buffer) => (stderr += chunk.toString("utf8")));
    child.on("error", (error) => {
      clearTimeout(timer);
      reject(`Failed to spawn command: ${error.message}`);
    });
    child.on("close", (code) => {
      clearTimeout(timer);
      resolve({ stdout, stderr, code: code ?? -1 });
    });
  });
}

/** The folder of the built program (its resource folder), which holds the image tool. */
export const BUILD_DIR = nodePath.resolve(import.meta.dirname, "../../../../build");

export function installRealPlatform(): RealPlatform {
  const root = nodeFs.mkdtempSync(nodePath.join(os.tmpdir(), "tarvolen-tools-"));
  const home = nodePath.join(root, "home");
  const fake = createFakePlatform({
    dirs: { home, temp: root, download: nodePath.join(home, "Downloads"), desktop: nodePath.join(home, "Desktop"), resource: BUILD_DIR },
  });
  const str = (value: unknown) => String(value);
  fake
    .handle("plugin:fs|exists", ({ path }) => nodeFs.existsSync(str(path)))
    .handle("plugin:fs|stat", ({ path }) =>
      native("failed to get metadata of", str(path), () => {
        const s = nodeFs.statSync(str(path));
        return { size: s.size, mtime: s.mtimeMs, isFile: s.isFile(), isDirectory: s.isDirectory(), isSymlink: false };
      }),
    )
    .handle("plugin:fs|mkdir", ({ path, recursive }) =>
      native("failed to create directory", str(path), () => {
        nodeFs.mkdirSync(str(path), { recursive: recursive === true });
        return null;
      }),
    )
    .handle("plugin:fs|read_text_file", ({ path }) => native("failed to open file", str(path), () => nodeFs.readFileSync(str(path), "utf8")))
    // Base64, or with `bytes` the bytes themselves, as the native command answers.
    .handle("plugin:fs|read_file", ({ path, bytes }) =>
      native("failed to open file", str(path), () => {
        const data = nodeFs.readFileSync(str(path));
        return bytes === true ? new Uint8Array(data) : data.toString("base64");
      }),
    )
    .handle("plugin:fs|write_text_file", ({ path, data, append }) =>
      native("failed to open file", str(path), () => {
        (append ? nodeFs.appendFileSync : nodeFs.writeFileSync)(str(path), str(data), "utf8");
        return null;
      }),
    )
    .handle("plugin:fs|write_file", ({ path, data, append }) =>
      native("failed to open file", str(path), () => {
        const bytes = data instanceof Uint8Array ? data : Buffer.from(str(data), "base64");
        (append ? nodeFs.appendFileSync : nodeFs.writeFileSync)(str(path), bytes);
        return null;
      }),
    )
    .handle("plugin:fs|remove", ({ path, recursive }) =>
      native("failed to remove", str(path), () => {
        nodeFs.rmSync(str(path), { recursive: recursive === true });
        return null;
      }),
    )
    .handle("plugin:fs|read_dir", ({ path }) =>
      native("failed to read directory", str(path), () =>
        nodeFs.readdirSync(str(path), { withFileTypes: true }).map((e) => ({
          name: e.name,
          isDirectory: e.isDirectory(),
          isFile: e.isFile(),
          isSymlink: e.isSymbolicLink(),
        })),
      ),
    )
    .handle("plugin:path|join", ({ paths }) => nodePath.join(...(paths as string[])))
    .handle("run_shell_command", ({ command, cwd, timeout }) =>
      run("/bin/sh", ["-c", str(command)], typeof cwd === "string" ? cwd : root, Number(timeout ?? 30)),
    )
    .handle("run_argv_command", ({ program, args, cwd, timeout }) =>
      run(str(program), (args as string[]) ?? [], typeof cwd === "string" ? cwd : root, Number(timeout ?? 30)),
    )
    .install();
  return {
    fake,
    root,
    at: (...parts) => nodePath.join(root, ...parts),
    dispose() {
      fake.uninstall();
      nodeFs.rmSync(root, { recursive: true, force: true });
    },
  };
}
