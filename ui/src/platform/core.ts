import { callPage, type InvokeArgs } from "./bridge";

/**
 * Calls a native command: the application's commands by name ("window_show"),
 * platform services as "plugin:GROUP|COMMAND". Resolves with the command's
 * JSON value; rejects with the native error text, a plain string.
 */
export function invoke<T = unknown>(cmd: string, args?: InvokeArgs): Promise<T> {
  return callPage((api) => (args === undefined ? api.core.invoke(cmd) : api.core.invoke(cmd, args)) as Promise<T>);
}

/**
 * Calls a native command whose answer is text, such as a file's content: the
 * text comes over as it is, not inside a JSON reply, which matters for files
 * of megabytes. Rejects like `invoke`.
 */
export function invokeText(cmd: string, args?: InvokeArgs): Promise<string> {
  return callPage((api) => (args === undefined ? api.core.invokeText(cmd) : api.core.invokeText(cmd, args)));
}

/**
 * Calls a native command with one long text argument, such as a file's
 * content: the text goes beside the JSON arguments as it is and reaches the
 * command as the argument `name`. Resolves and rejects like `invoke`.
 */
export function invokeWithText<T = unknown>(cmd: string, args: InvokeArgs, name: string, text: string): Promise<T> {
  return callPage((api) => api.core.invokeWithText(cmd, args, name, text) as Promise<T>);
}
