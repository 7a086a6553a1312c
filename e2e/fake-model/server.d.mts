// Types of the fake model server, for test code written in TypeScript.

export interface FakeTurn {
  /** Answer text; a list gives the pieces as they are streamed. */
  text?: string | string[];
  /** Reasoning text, likewise in pieces. */
  thinking?: string | string[];
  /** Signature of the thinking block (Anthropic). */
  signature?: string;
  toolCalls?: {
    id?: string;
    name: string;
    /** The arguments as an object (sent in one piece)... */
    input?: Record<string, unknown>;
    /** ...or as raw JSON text, a list giving the streamed pieces. */
    arguments?: string | string[];
  }[];
  /** "end_turn", "tool_use" or "max_tokens"; "tool_use" when there are tool calls, else "end_turn". */
  stopReason?: string;
  usage?: { input?: number; output?: number; cacheRead?: number };
  /** An error reported inside the stream after the content, e.g. {type: "overloaded_error", message: "..."}. */
  error?: Record<string, unknown>;
}

export interface FakeFrame {
  event?: string;
  data?: unknown;
  /** Written as it is instead of an event. */
  raw?: string;
  /** "data: " unless given ("data:" for servers that leave out the blank). */
  dataPrefix?: string;
  delayMs?: number;
}

export interface FakeReply {
  /** Only requests whose path (and raw body) contain these texts take the reply. */
  match?: { path?: string; body?: string };
  /** Answer every matching request instead of only the first. */
  repeat?: boolean;
  status?: number;
  headers?: Record<string, string>;
  /** Wait before answering. */
  delayMs?: number;
  /** Never answer. */
  hang?: boolean;
  /** A plain answer: text, or a JSON value. */
  body?: unknown;
  /** A model turn, rendered in the protocol of the request. */
  turn?: FakeTurn;
  /** OpenAI side: "responses" events (streamed default) or "chat" chunks (whole-answer default). */
  format?: "responses" | "chat";
  /** Frames written as they are, instead of a turn. */
  frames?: FakeFrame[];
  frameDelayMs?: number;
  /** Write the frames at this steady rate; those that fall due together go out in one write. */
  framesPerSecond?: number;
  /** Cut the byte stream every N bytes (across lines and UTF-8 sequences). */
  chunkBytes?: number;
  chunkDelayMs?: number;
  /** Send this many frames, then keep the connection open and silent. */
  stallAfterFrames?: number;
  /** Send this many frames, then drop the connection. */
  closeAfterFrames?: number;
}

export interface FakeScript {
  replies: FakeReply[];
  /** A server without a Responses endpoint: ".../responses" is answered 404 and uses up no reply. */
  chatCompletionsOnly?: boolean;
}

export interface RecordedRequest {
  method: string;
  path: string;
  query: Record<string, string>;
  headers: Record<string, string | string[] | undefined>;
  body: any;
  receivedAt: number;
}

export interface FakeModelServer {
  url: string;
  port: number;
  requests: RecordedRequest[];
  setScript(script: FakeScript | FakeReply[]): void;
  close(): Promise<void>;
}

export function startFakeModelServer(options?: {
  port?: number;
  host?: string;
  script?: FakeScript | FakeReply[];
}): Promise<FakeModelServer>;

/** The server-sent event text of a streamed reply to a request on `path` ("/v1/messages", "/v1/responses"). */
export function renderStream(reply: FakeReply, path: string, model?: string): string;
