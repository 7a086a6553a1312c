import { callPage } from "./bridge";
import { invoke } from "./core";

/**
 * Well-known directories, resolved by the native side, and lexical path
 * helpers with the POSIX conventions ("/" separated; `extname` keeps its dot;
 * nothing looks at the disk).
 */
export const path = {
  homeDir: (): Promise<string> => callPage((api) => api.path.homeDir()),
  appDataDir: (): Promise<string> => callPage((api) => api.path.appDataDir()),
  tempDir: (): Promise<string> => callPage((api) => api.path.tempDir()),
  desktopDir: (): Promise<string> => callPage((api) => api.path.desktopDir()),
  documentDir: (): Promise<string> => callPage((api) => api.path.documentDir()),
  downloadDir: (): Promise<string> => callPage((api) => api.path.downloadDir()),
  resourceDir: (): Promise<string> => callPage((api) => api.path.resourceDir()),

  /** The last component; without `ext` when it ends so ("b" of "/a/b.txt", ".txt"). */
  basename: (p: string, ext?: string): Promise<string> =>
    invoke("plugin:path|basename", ext === undefined ? { path: p } : { path: p, ext }),
  /** Everything before the last component: "/a" of "/a/b", "." of "b". */
  dirname: (p: string): Promise<string> => invoke("plugin:path|dirname", { path: p }),
  /** ".gz" of "a.tar.gz"; "" when there is none (".bashrc" has none). */
  extname: (p: string): Promise<string> => invoke("plugin:path|extname", { path: p }),
  isAbsolute: (p: string): Promise<boolean> => invoke("plugin:path|is_absolute", { path: p }),
  /** The parts joined with "/" and normalised. */
  join: (...paths: string[]): Promise<string> => invoke("plugin:path|join", { paths }),
  /** Without ".", "..", repeated or trailing slashes; "." for an empty path. */
  normalize: (p: string): Promise<string> => invoke("plugin:path|normalize", { path: p }),
  /** An absolute path: the parts from the last absolute one on, else from the working directory. */
  resolve: (...paths: string[]): Promise<string> => invoke("plugin:path|resolve", { paths }),
};
