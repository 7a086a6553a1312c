import { callPage } from "./bridge";

/** Facts about the running application. */
export const app = {
  getName: (): Promise<string> => callPage((api) => api.app.getName()),
  getVersion: (): Promise<string> => callPage((api) => api.app.getVersion()),
  getIdentifier: (): Promise<string> => callPage((api) => api.app.getIdentifier()),
};
