import { invoke } from "./core";

export interface NotificationOptions {
  title: string;
  body?: string;
  /** An icon name of the desktop's theme, or a file path. */
  icon?: string;
}

export type NotificationPermission = "granted" | "denied" | "default";

/** Desktop notifications. This desktop asks no permission: the queries answer granted. */
export const notification = {
  isPermissionGranted: (): Promise<boolean> => invoke("plugin:notification|is_permission_granted"),
  requestPermission: (): Promise<NotificationPermission> => invoke("plugin:notification|request_permission"),
  /** Shows a notification; rejects when the desktop's notification service refuses it. */
  send: async (options: NotificationOptions | string): Promise<void> => {
    await invoke("plugin:notification|notify", typeof options === "string" ? { title: options } : { ...options });
  },
};
