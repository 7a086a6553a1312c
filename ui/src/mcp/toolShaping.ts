// How an MCP server's tools look to the agent, and its answers to the model:
// schemas reduced to one type name per property (the model protocols want
// one), numbers that a model wrote as text turned back into numbers, and
// results as text, or as text and image blocks when an image came back.

import type { ToolResultBlock } from "../conversations/records";
import { base64DecodedLength } from "../platform";
import type { ToolInputSchema, ToolParameterSchema } from "../agent/tools/types";

/** The part of an MCP tool listing the shaping reads. */
export interface McpListedTool {
  name: string;
  description?: string;
  inputSchema?: { properties?: Record<string, unknown>; required?: unknown };
}

function singleType(type: unknown): string {
  if (typeof type === "string") return type;
  if (Array.isArray(type)) return type.find((t): t is string => typeof t === "string" && t !== "null") ?? "string";
  return "string";
}

/** Each property copied with one type name and a description (empty when it had none). */
export function normalizeProperties(properties: Record<string, unknown> | undefined): Record<string, ToolParameterSchema> {
  const out: Record<string, ToolParameterSchema> = {};
  for (const [key, raw] of Object.entries(properties ?? {})) {
    const property = raw !== null && typeof raw === "object" ? (raw as Record<string, unknown>) : {};
    out[key] = {
      ...property,
      type: singleType(property.type),
      description: typeof property.description === "string" ? property.description : "",
    };
  }
  return out;
}

export function toolInputSchema(tool: McpListedTool): ToolInputSchema {
  const required = tool.inputSchema?.required;
  return {
    type: "object",
    properties: normalizeProperties(tool.inputSchema?.properties),
    ...(Array.isArray(required) && { required: required.filter((r): r is string => typeof r === "string") }),
  };
}

const NUMERIC = /^\s*[-+]?(\d+\.?\d*|\.\d+)([eE][-+]?\d+)?\s*$/;

/** Texts given for number or integer properties become numbers when they read as one; the same object when nothing changed. */
export function coerceMcpArguments(input: Record<string, unknown>, schema: ToolInputSchema | undefined): Record<string, unknown> {
  if (!schema) return input;
  let out: Record<string, unknown> | undefined;
  for (const [key, property] of Object.entries(schema.properties)) {
    if (property.type !== "number" && property.type !== "integer") continue;
    const value = input[key];
    if (typeof value !== "string" || !NUMERIC.test(value)) continue;
    out ??= { ...input };
    out[key] = Number(value);
  }
  return out ?? input;
}

interface ContentItem {
  type?: unknown;
  text?: unknown;
  data?: unknown;
  mimeType?: unknown;
}

/** The image types the model protocols accept. */
export const MCP_IMAGE_TYPES: ReadonlySet<string> = new Set(["image/png", "image/jpeg", "image/gif", "image/webp"]);
/** The largest image (decoded) handed to the model, as for images read from files. */
export const MCP_IMAGE_MAX_BYTES = 5 * 1024 * 1024;

/** Why an image a server answered does not go to the model, or null when it may. */
function imageRefusal(mediaType: string, data: string): string | null {
  if (!MCP_IMAGE_TYPES.has(mediaType)) {
    return `[Image omitted: the server labelled it "${mediaType.slice(0, 100)}", which is not an image type the model reads (png, jpeg, gif, webp)]`;
  }
  const bytes = base64DecodedLength(data);
  if (bytes > MCP_IMAGE_MAX_BYTES) {
    return `[Image omitted: ${(bytes / 1_048_576).toFixed(1)}MB exceeds the ${MCP_IMAGE_MAX_BYTES / 1_048_576}MB limit for images]`;
  }
  if (!/^[A-Za-z0-9+/]*={0,2}$/.test(data)) return "[Image omitted: its data is not Base64]";
  return null;
}

/** Text, or text and image blocks when the answer holds an image with data. */
export function shapeToolResult(result: unknown): string | ToolResultBlock[] {
  const shaped = result as { content?: unknown; toolResult?: unknown; structuredContent?: unknown } | null;
  const content = shaped?.content;
  if (!Array.isArray(content)) return JSON.stringify(result);
  // The library fills in an empty list for answers that carry their data
  // elsewhere (an older protocol's toolResult); those are answered whole.
  if (content.length === 0 && (shaped?.toolResult !== undefined || shaped?.structuredContent !== undefined)) {
    return JSON.stringify(result);
  }
  const items = content as ContentItem[];
  const hasImage = items.some((item) => item?.type === "image" && typeof item.data === "string" && item.data !== "");
  if (hasImage) {
    return items.map((item): ToolResultBlock => {
      if (item?.type === "image" && typeof item.data === "string" && item.data !== "") {
        const mediaType = typeof item.mimeType === "string" && item.mimeType !== "" ? item.mimeType.toLowerCase() : "image/png";
        const refusal = imageRefusal(mediaType, item.data);
        if (refusal) return { type: "text", text: refusal };
        return { type: "image", source: { type: "base64", media_type: mediaType, data: item.data } };
      }
      if (item?.type === "text") return { type: "text", text: typeof item.text === "string" ? item.text : "" };
      return { type: "text", text: JSON.stringify(item) };
    });
  }
  return items.map((item) => (item?.type === "text" ? (typeof item.text === "string" ? item.text : "") : JSON.stringify(item))).join("\n");
}
