// The agent's small system tools: the standard folders and user, the
// clipboard's text, and desktop notifications, each through the platform's
// own service.

import { clipboard, errorText, notification } from "../../platform";
import { getSystemInfo } from "../sandbox";
import type { ToolDefinition } from "./types";

const noParameters = { type: "object" as const, properties: {} };

export const getSystemInfoTool: ToolDefinition = {
  name: "get_system_info",
  description: "获取系统环境信息（主目录、桌面、文档、下载等路径）。首次需要定位文件时使用。返回平台类型和常用目录的绝对路径。",
  inputSchema: noParameters,
  isConcurrencySafe: true,
  async execute() {
    try {
      const info = await getSystemInfo();
      return [
        "System Information:",
        `- Platform: ${info.platform}`,
        `- Username: ${info.username}`,
        `- Home Directory: ${info.home}`,
        `- Desktop: ${info.desktop}`,
        `- Documents: ${info.documents}`,
        `- Downloads: ${info.downloads}`,
      ].join("\n");
    } catch (error) {
      return `Error getting system info: ${errorText(error)}`;
    }
  },
};

export const clipboardReadTool: ToolDefinition = {
  name: "clipboard_read",
  description: '读取系统剪贴板中的文本内容。当用户提到"剪贴板"、"粘贴板"、"我复制的内容"时使用。返回剪贴板文本或空提示。',
  inputSchema: noParameters,
  isConcurrencySafe: true,
  async execute() {
    try {
      const text = await clipboard.readText();
      return text === "" ? "[clipboard is empty]" : text;
    } catch (error) {
      return `Error reading clipboard: ${errorText(error)}`;
    }
  },
};

export const clipboardWriteTool: ToolDefinition = {
  name: "clipboard_write",
  description: "将文本内容写入系统剪贴板。",
  inputSchema: {
    type: "object",
    properties: { text: { type: "string", description: "Text content to write to clipboard" } },
    required: ["text"],
  },
  isConcurrencySafe: false,
  async execute(input) {
    try {
      await clipboard.writeText(String(input.text ?? ""));
      return "Text copied to clipboard.";
    } catch (error) {
      return `Error writing to clipboard: ${errorText(error)}`;
    }
  },
};

export const systemNotifyTool: ToolDefinition = {
  name: "system_notify",
  description: '发送系统桌面通知。当用户要求"完成后通知我"或需要重要提醒时使用。',
  inputSchema: {
    type: "object",
    properties: {
      title: { type: "string", description: "Notification title" },
      body: { type: "string", description: "Notification body text" },
    },
    required: ["title", "body"],
  },
  isConcurrencySafe: true,
  async execute(input) {
    try {
      let granted = await notification.isPermissionGranted();
      if (!granted) granted = (await notification.requestPermission()) === "granted";
      if (!granted) return "Notification permission denied by the user.";
      await notification.send({ title: String(input.title ?? ""), body: String(input.body ?? "") });
      return "Notification sent.";
    } catch (error) {
      return `Error sending notification: ${errorText(error)}`;
    }
  },
};

export const SYSTEM_TOOLS: readonly ToolDefinition[] = [getSystemInfoTool, clipboardReadTool, clipboardWriteTool, systemNotifyTool];
