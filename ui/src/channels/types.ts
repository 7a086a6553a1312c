// The records of the instant-messaging channels: the channels and their
// sessions, what goes out to a platform and what comes in from one.

export type IMCapability = "chat_only" | "read_tools" | "safe_tools" | "full";
export type IMResponseMode = "mention_only" | "all_messages";
export type IMChannelStatus = "connected" | "connecting" | "disconnected" | "error";
export type BuiltinPlatform = "feishu" | "dingtalk" | "wecom" | "slack" | "custom";

export interface IMChannelConfig {
  id: string;
  /** A built-in platform or a plug-in's platform name. */
  platform: string;
  name: string;
  appId: string;
  /** Held in memory only; the secret store keeps it between runs. */
  appSecret: string;
  /**
   * What the platform signs its webhook callbacks with (Slack's signing secret,
   * Feishu's verification token, WeCom's token) and, where it encrypts them, the
   * key (Feishu's encrypt key, WeCom's EncodingAESKey). In memory only, like the app secret.
   */
  webhookSecret?: string;
  webhookKey?: string;
  capability: IMCapability;
  responseMode: IMResponseMode;
  allowedUsers: string[];
  workspacePaths: string[];
  /** 0: sessions never time out. */
  sessionTimeoutMinutes: number;
  enabled: boolean;
  status: IMChannelStatus;
  lastError?: string;
  createdAt: number;
  updatedAt: number;
}

export interface IMSession {
  key: string;
  channelId: string;
  conversationId: string;
  lastActiveAt: number;
  messageCount: number;
  userId: string;
  userName: string;
  capability: IMCapability;
  platform: string;
  chatId: string;
  chatName?: string;
}

export type IMColor = "success" | "warning" | "danger" | "info";

export interface IMOutboundMessage {
  content: string;
  title?: string;
  color?: IMColor;
  footer?: string;
}

export interface IMAdapterConfig {
  platform: string;
  displayName: string;
  maxLength: number;
  chunkMode: "newline" | "length";
  supportsMarkdown: boolean;
  supportsCard: boolean;
  supportsMessageUpdate?: boolean;
}

export interface IMReplyTarget {
  chatId: string;
  messageId?: string;
  threadTs?: string;
  receiveIdType?: "chat_id" | "open_id";
}

export interface IMReplyContext {
  platform: string;
  chatId?: string;
  messageId?: string;
  threadId?: string;
  sessionWebhook?: string;
}

export interface IMInboundMessage {
  senderId: string;
  senderName: string;
  text: string;
  isMention: boolean;
  isDirect: boolean;
  chatId: string;
  chatName?: string;
  platform: string;
  replyContext: IMReplyContext;
  raw: unknown;
}
