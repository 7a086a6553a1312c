import { invoke } from "./core";

/**
 * The shell's open: a web address (http, https), "mailto:" or "tel:" target, opened with
 * the system's default handler. Running programs is not offered: the shell's scope holds
 * none ("program not allowed on the configured shell scope: {}").
 */
export const shell = {
  open: async (target: string): Promise<void> => {
    await invoke("plugin:shell|open", { path: target });
  },
};
