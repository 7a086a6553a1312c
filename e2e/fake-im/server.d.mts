// Types of the recording IM server, for test code written in TypeScript.

export interface RecordedRequest {
  method: string;
  path: string;
  /** The query with its "?", or "". */
  query: string;
  headers: Record<string, string | string[] | undefined>;
  /** The body's exact text. */
  body: string;
  at: number;
}

export interface ScriptedAnswer {
  status?: number;
  body?: unknown;
}

export interface RecordingServer {
  url: string;
  requests: RecordedRequest[];
  script(method: string, path: string, ...answers: ScriptedAnswer[]): void;
  waitFor(pred: (r: RecordedRequest) => boolean, timeout?: number): Promise<RecordedRequest[]>;
  close(): Promise<void>;
}

export function platformRoute(method: string, url: string, counter: { n: number }, names?: Record<string, string>): { status: number; body: unknown } | null;
export function startRecordingServer(options?: { names?: Record<string, string> }): Promise<RecordingServer>;
