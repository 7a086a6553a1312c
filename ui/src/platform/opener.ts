import { invoke } from "./core";

/**
 * Opens addresses and files with the system's default handler. Allowed: http, https,
 * mailto and tel addresses; paths inside the opener's folders. A named program (`openWith`)
 * is never allowed: the call rejects with "Not allowed to open url {} with {}" (or path).
 */
export const opener = {
  openUrl: async (url: string, openWith?: string): Promise<void> => {
    await invoke("plugin:opener|open_url", openWith === undefined ? { url } : { url, with: openWith });
  },
  openPath: async (path: string, openWith?: string): Promise<void> => {
    await invoke("plugin:opener|open_path", openWith === undefined ? { path } : { path, with: openWith });
  },
  /** Shows the files in the file manager (their folder when it cannot select them). */
  revealItemInDir: async (paths: string | string[]): Promise<void> => {
    await invoke("plugin:opener|reveal_item_in_dir", { paths: Array.isArray(paths) ? paths : [paths] });
  },
};
