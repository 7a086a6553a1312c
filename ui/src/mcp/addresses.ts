// Web addresses the MCP texts point users to. Kept in one place so a build
// for another market can change them without touching the texts' code.

export const MCP_ADDRESSES = {
  nodeDownload: "https://nodejs.org",
  slackApps: "https://api.slack.com/apps",
  googleCloudConsole: "https://console.cloud.google.com",
  braveSearchApi: "https://brave.com/search/api/",
  notionIntegrations: "https://www.notion.so/my-integrations",
  sentry: "https://sentry.io",
} as const;
