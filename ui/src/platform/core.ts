import { callPage, type BulkOptions, type InvokeArgs } from "./bridge";

/**
 * Calls a native command: the application's commands by name ("window_show"),
 * platform services as "plugin:GROUP|COMMAND". Resolves with the command's
 * JSON value; rejects with the native error text, a plain string.
 */
export function invoke<T = unknown>(cmd: string, args?: InvokeArgs): Promise<T> {
  return callPage((api) => (args === undefined ? api.core.invoke(cmd) : api.core.invoke(cmd, args)) as Promise<T>);
}

/**
 * Calls a native command whose data is bulk (a file's content, an HTTP body):
 * `body` reaches the command at `bodyAt` in the arguments, and a text or
 * bytes answer comes back as it is, neither escaped into JSON nor Base64.
 * Rejects like `invoke`, also when the answer is not of the kind asked for.
 */
export function invokeBulk(cmd: string, args: InvokeArgs, options: BulkOptions & { answer: "text" }): Promise<string>;
export function invokeBulk(cmd: string, args: InvokeArgs, options: BulkOptions & { answer: "bytes" }): Promise<Uint8Array>;
export function invokeBulk<T = unknown>(cmd: string, args: InvokeArgs, options?: BulkOptions): Promise<T>;
export function invokeBulk(cmd: string, args: InvokeArgs, options: BulkOptions = {}): Promise<unknown> {
  return callPage((api) => api.core.invokeBulk(cmd, args, options));
}
