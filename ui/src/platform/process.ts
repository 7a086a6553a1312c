import { invoke } from "./core";

/** Ending and restarting the application, through its normal exit path. */
export const appProcess = {
  exit: async (code = 0): Promise<void> => {
    await invoke("plugin:process|exit", { code });
  },
  /** Ends the application and starts it again (an installed update takes effect). */
  restart: async (): Promise<void> => {
    await invoke("plugin:process|restart");
  },
};
