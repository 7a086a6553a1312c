// The interface's only door to the native side. Everything else imports from
// here and never touches the page's globals; unit tests install the in-memory
// fake from "./fake" in place of the host's page API.

export type { BridgeEvent, InvokeArgs, UnlistenFn } from "./bridge";
export { NO_BRIDGE, errorText } from "./bridge";
export { invoke, invokeBulk } from "./core";
export { emit, emitTo, listen } from "./event";
export { currentWindowLabel } from "./window";
export { app } from "./app";
export { os } from "./os";
export { path } from "./path";
export { fs, bytesToBase64, base64ToBytes, base64DecodedLength, type DirEntry, type FileInfo, type WatchEvent, type WatchEventType, type WatchOptions } from "./fs";
export { platformFetch, type PlatformFetchInit } from "./http";
export { dialog, type DialogFilter, type MessageDialogOptions, type OpenDialogOptions, type SaveDialogOptions } from "./dialog";
export { notification, type NotificationOptions, type NotificationPermission } from "./notification";
export { clipboard } from "./clipboard";
export { opener } from "./opener";
export { shell } from "./shell";
export { appProcess } from "./process";
export { globalShortcut, type ShortcutEvent, type ShortcutState } from "./globalShortcut";
export { windowOps, type Monitor, type PhysicalPosition, type PhysicalSize, type Theme } from "./windowOps";
export { onDragDropEvent, type DragDropEvent } from "./dragDrop";
export { updater, type DownloadEvent, type Update } from "./updater";
