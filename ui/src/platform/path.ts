import { callPage } from "./bridge";

/** Well-known directories, resolved by the native side. */
export const path = {
  homeDir: (): Promise<string> => callPage((api) => api.path.homeDir()),
  appDataDir: (): Promise<string> => callPage((api) => api.path.appDataDir()),
  tempDir: (): Promise<string> => callPage((api) => api.path.tempDir()),
  desktopDir: (): Promise<string> => callPage((api) => api.path.desktopDir()),
  documentDir: (): Promise<string> => callPage((api) => api.path.documentDir()),
  downloadDir: (): Promise<string> => callPage((api) => api.path.downloadDir()),
  resourceDir: (): Promise<string> => callPage((api) => api.path.resourceDir()),
};
