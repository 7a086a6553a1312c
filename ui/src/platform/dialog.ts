import { invoke } from "./core";

/** One entry of a file dialog's type list: "JSON" for ["json"]. Extensions without a dot. */
export interface DialogFilter {
  name: string;
  extensions: string[];
}

export interface OpenDialogOptions {
  title?: string;
  /** A folder to start in, or a file to preselect. */
  defaultPath?: string;
  filters?: DialogFilter[];
  /** Pick folders instead of files. */
  directory?: boolean;
  /** Allow several; the answer is then a list. */
  multiple?: boolean;
}

export interface SaveDialogOptions {
  title?: string;
  /** A folder to start in, or a path whose last part is the suggested file name. */
  defaultPath?: string;
  filters?: DialogFilter[];
}

export interface MessageDialogOptions {
  title?: string;
  kind?: "info" | "warning" | "error";
  okLabel?: string;
}

function open(options: OpenDialogOptions & { multiple: true }): Promise<string[] | null>;
function open(options?: OpenDialogOptions & { multiple?: false }): Promise<string | null>;
function open(options: OpenDialogOptions = {}): Promise<string | string[] | null> {
  return invoke("plugin:dialog|open", { ...options });
}

/** The system's file dialogs. Each answers null when the user cancels. */
export const dialog = {
  open,
  /** The chosen path to save to, or null. */
  save: (options: SaveDialogOptions = {}): Promise<string | null> => invoke("plugin:dialog|save", { ...options }),
  /** A message box with one button; resolves when it is closed. */
  message: async (message: string, options: MessageDialogOptions = {}): Promise<void> => {
    await invoke("plugin:dialog|message", { message, ...options });
  },
};
