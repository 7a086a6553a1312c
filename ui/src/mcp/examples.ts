// The example servers the MCP panel offers for installing with a few typed
// values, and the configuration an installation makes of one.

import { formatMessage, getMessages, type Messages } from "../settings/i18n";
import { MCP_ADDRESSES } from "./addresses";
import type { McpServerConfig } from "./types";

export interface McpConfigurableArg {
  index: number;
  placeholder: string;
}

export interface McpRequiredEnvVar {
  name: string;
  /** The service's own name for the value ("Slack Bot Token"), the same in both languages. */
  label: string;
  placeholder: string;
  /** The address the variable's description names, filled into its text. */
  url?: string;
}

export interface McpServerExample {
  id: string;
  name: string;
  command?: string;
  defaultArgs?: string[];
  configurableArgs?: McpConfigurableArg[];
  requiredEnvVars?: McpRequiredEnvVar[];
  transport?: "stdio" | "http";
  url?: string;
  defaultTimeout?: number;
}

function example(
  id: string,
  pkg: string,
  more: Partial<Omit<McpServerExample, "id" | "name">> & { extraArgs?: string[] } = {},
): McpServerExample {
  const { extraArgs = [], ...rest } = more;
  return { id, name: id, command: "npx", defaultArgs: ["-y", pkg, ...extraArgs], configurableArgs: [], ...rest };
}

export const mcpServerExamples: readonly McpServerExample[] = [
  example("brave-search", "@anthropic/mcp-server-brave-search", {
    requiredEnvVars: [{ name: "BRAVE_API_KEY", label: "Brave Search API Key", placeholder: "BSA...", url: MCP_ADDRESSES.braveSearchApi }],
  }),
  example("sqlite", "@anthropic/mcp-server-sqlite", {
    extraArgs: ["/path/to/database.db"],
    configurableArgs: [{ index: 2, placeholder: "/path/to/your/database.db" }],
  }),
  example("puppeteer", "@anthropic/mcp-server-puppeteer"),
  example("memory", "@anthropic/mcp-server-memory"),
  example("github", "@anthropic/mcp-server-github", {
    requiredEnvVars: [{ name: "GITHUB_PERSONAL_ACCESS_TOKEN", label: "GitHub Personal Access Token", placeholder: "ghp_..." }],
  }),
  example("slack", "@anthropic/mcp-server-slack", {
    requiredEnvVars: [{ name: "SLACK_BOT_TOKEN", label: "Slack Bot Token", placeholder: "xoxb-..." }],
  }),
  example("fetch", "@anthropic/mcp-server-fetch"),
  example("playwright", "@playwright/mcp@latest"),
  example("notion", "@notionhq/mcp-server-notion", {
    requiredEnvVars: [{ name: "NOTION_API_KEY", label: "Notion Integration Token", placeholder: "ntn_...", url: MCP_ADDRESSES.notionIntegrations }],
  }),
  example("postgres", "@anthropic/mcp-server-postgres", {
    extraArgs: ["postgresql://localhost:5432/mydb"],
    configurableArgs: [{ index: 2, placeholder: "postgresql://user:password@localhost:5432/dbname" }],
  }),
  example("docker", "@anthropic/mcp-server-docker"),
  example("sentry", "@sentry/mcp-server-sentry", {
    requiredEnvVars: [{ name: "SENTRY_AUTH_TOKEN", label: "Sentry Auth Token", placeholder: "sntrys_...", url: MCP_ADDRESSES.sentry }],
  }),
  example("linear", "@anthropic/mcp-server-linear", {
    requiredEnvVars: [{ name: "LINEAR_API_KEY", label: "Linear API Key", placeholder: "lin_api_..." }],
  }),
  example("chrome-devtools", "chrome-devtools-mcp@latest"),
  example("tarvolen-browser-bridge", "tarvolen-browser-bridge@latest", { defaultTimeout: 120_000 }),
];

type ExampleDictionary = Messages["toolbox"]["mcpExamples"];

export interface McpExampleTexts {
  description: string;
  setupHint?: string;
  argLabel?: string;
  envDescription?: string;
}

/** An example's texts in the interface's language (the dictionaries hold one entry per example id). */
export function exampleTexts(example: McpServerExample, messages: Messages = getMessages()): McpExampleTexts {
  const entry: McpExampleTexts | undefined = (messages.toolbox.mcpExamples as Partial<Record<string, ExampleDictionary[keyof ExampleDictionary]>>)[example.id];
  if (!entry) return { description: "" };
  const url = example.requiredEnvVars?.[0]?.url;
  return entry.envDescription === undefined ? entry : { ...entry, envDescription: formatMessage(entry.envDescription, { url }) };
}

/** What installing an example adds: typed arguments at their places, typed environment values, the example's time-out. */
export function exampleToConfig(
  example: McpServerExample,
  typedArgs: Readonly<Record<number, string>>,
  typedEnv: Readonly<Record<string, string>>,
): McpServerConfig {
  if (example.transport === "http" || example.url) {
    return { name: example.name, url: example.url, enabled: true };
  }
  const args = [...(example.defaultArgs ?? [])];
  for (const { index } of example.configurableArgs ?? []) {
    const typed = typedArgs[index]?.trim();
    if (typed) args[index] = typed;
  }
  const env: Record<string, string> = {};
  for (const { name } of example.requiredEnvVars ?? []) {
    const typed = typedEnv[name]?.trim();
    if (typed) env[name] = typed;
  }
  return {
    name: example.name,
    command: example.command ?? "npx",
    args,
    ...(Object.keys(env).length > 0 && { env }),
    enabled: true,
    ...(example.defaultTimeout !== undefined && { timeout: example.defaultTimeout }),
  };
}
