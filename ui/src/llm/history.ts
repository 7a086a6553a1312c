import type {
  Base64Source,
  HistoryContentBlock,
  HistoryMessage,
  HistoryToolCall,
  ImagePayload,
  NeutralContentBlock,
  NeutralToolCall,
  NeutralTurn,
} from "./types";

export const INTERRUPTED_TOOL_RESULT = "[Tool execution was interrupted]";

const droppedImagesNote = (count: number) =>
  `[用户上传了${count}张图片，但当前模型不支持图片理解，也无法通过 read_file 等工具间接查看图片。请直接告知用户当前模型不支持图片识别，建议切换到支持视觉的模型。]`;

export const NO_VISION_SCREENSHOT_NOTE =
  "[当前模型不支持视觉识别，无法查看截图内容。请使用其他方式获取信息，不要再尝试截图操作。]";

function base64Source(block: HistoryContentBlock): Base64Source | undefined {
  const source = (block as { source?: Partial<Base64Source> }).source;
  if (!source || source.type !== "base64" || typeof source.data !== "string") return undefined;
  return { type: "base64", media_type: String(source.media_type ?? ""), data: source.data };
}

function textOf(block: HistoryContentBlock): string | undefined {
  if (block.type !== "text") return undefined;
  const text = (block as { text?: unknown }).text;
  return typeof text === "string" ? text : "";
}

function userTurn(message: HistoryMessage, vision: boolean): NeutralTurn | undefined {
  const content: NeutralContentBlock[] = [];
  let droppedImages = 0;
  if (typeof message.content === "string") {
    if (message.content) content.push({ type: "text", text: message.content });
  } else if (Array.isArray(message.content)) {
    for (const block of message.content) {
      const text = textOf(block);
      // Servers refuse empty text blocks on every later call, so they are not sent.
      if (text !== undefined) {
        if (text) content.push({ type: "text", text });
        continue;
      }
      const source = base64Source(block);
      if (block.type === "image" && source) {
        if (vision) content.push({ type: "image", mediaType: source.media_type, data: source.data });
        else droppedImages += 1;
      } else if (block.type === "document" && source) {
        content.push({ type: "document", mediaType: source.media_type, data: source.data });
      }
    }
  }
  if (droppedImages > 0) content.push({ type: "text", text: droppedImagesNote(droppedImages) });
  return content.length > 0 ? { kind: "user", content } : undefined;
}

function resultImages(call: HistoryToolCall): ImagePayload[] {
  const images: ImagePayload[] = [];
  for (const block of call.resultContent ?? []) {
    const source = block.type === "image" ? base64Source(block) : undefined;
    if (source) images.push({ mediaType: source.media_type, data: source.data });
  }
  return images;
}

function toolCall(call: HistoryToolCall, messageIndex: number, position: number, vision: boolean): NeutralToolCall {
  const images = resultImages(call);
  const stored = typeof call.result === "string" ? call.result : undefined;
  let result = stored ?? INTERRUPTED_TOOL_RESULT;
  if (!vision && images.length > 0 && stored !== undefined) result += `\n${NO_VISION_SCREENSHOT_NOTE}`;
  return {
    // Fresh per conversion: the stored ids may come from another provider or another run.
    id: `toolu_${messageIndex}_${position}_${Date.now().toString(36)}`,
    name: call.name,
    input: call.input ?? {},
    result,
    resultImages: vision ? images : [],
    isError: stored === undefined ? true : call.isError === true,
  };
}

function assistantTurn(message: HistoryMessage, messageIndex: number, vision: boolean): NeutralTurn | undefined {
  let text = "";
  if (typeof message.content === "string") text = message.content;
  else if (Array.isArray(message.content)) {
    const first = message.content.find((block) => block.type === "text");
    text = (first && textOf(first)) ?? "";
  }
  const calls = message.toolCallsForContext ?? message.toolCalls ?? [];
  const toolCalls = calls.map((call, position) => toolCall(call, messageIndex, position, vision));
  // An assistant turn with nothing in it is refused by servers on every later
  // call (an interrupted answer leaves one behind), so it is not sent.
  if (!text && toolCalls.length === 0) return undefined;
  return {
    kind: "assistant",
    text,
    ...(message.thinking !== undefined && { thinking: message.thinking }),
    ...(message.thinkingSignature && { thinkingSignature: message.thinkingSignature }),
    toolCalls,
  };
}

/**
 * Converts stored history into neutral turns. Vision counts as on unless
 * `supportsVision` is exactly false; without vision, images are replaced by
 * notes that tell the model it cannot see them.
 */
export function toNeutralTurns(
  messages: readonly HistoryMessage[],
  options: { supportsVision?: boolean } = {},
): NeutralTurn[] {
  const vision = options.supportsVision !== false;
  const turns: NeutralTurn[] = [];
  messages.forEach((message, index) => {
    let turn: NeutralTurn | undefined;
    if (message.role === "user") turn = userTurn(message, vision);
    else if (message.role === "assistant") turn = assistantTurn(message, index, vision);
    if (turn) turns.push(turn);
  });
  return turns;
}
