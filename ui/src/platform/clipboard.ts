import { invoke } from "./core";

/** The system clipboard's text. */
export const clipboard = {
  /** The clipboard's text; the empty text when it holds none. */
  readText: (): Promise<string> => invoke("plugin:clipboard-manager|read_text"),
  writeText: async (text: string): Promise<void> => {
    await invoke("plugin:clipboard-manager|write_text", { text });
  },
};
