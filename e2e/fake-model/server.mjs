#!/usr/bin/env node
// A scripted model server for tests. It listens on 127.0.0.1 only and speaks
// the two model protocols the application uses, on their real wire formats:
//
//   POST .../v1/messages   Anthropic Messages API (server-sent events)
//   POST .../responses     OpenAI Responses API events, or chat-completions
//                          chunks; a whole JSON answer when the request says
//                          "stream": false
//   POST .../chat/completions  chat-completions chunks (or a whole answer)
//
// A script with "chatCompletionsOnly": true stands for a server that has no
// Responses endpoint: every ".../responses" request is answered 404.
//
// Each request takes the next scripted reply; every request is recorded.
// Script format: see README.md beside this file.
//
//   node e2e/fake-model/server.mjs --port 0 --script file.json
//
// prints one line {"url": "http://127.0.0.1:PORT", "port": PORT} when ready.
// Control endpoints: GET /__fake/requests (the record), POST /__fake/script
// (replace the script and forget the record), POST /__fake/reset (forget the
// record and start the script again).

import { createServer } from "node:http";
import { readFileSync } from "node:fs";
import { pathToFileURL } from "node:url";

const sleep = (ms) => new Promise((resolve) => (ms > 0 ? setTimeout(resolve, ms) : setImmediate(resolve)));
const pieces = (value) => (value === undefined ? [] : Array.isArray(value) ? value : [value]);

function normalizeScript(script) {
  if (Array.isArray(script)) return { replies: script };
  return { replies: [], ...script };
}

function toolArguments(call) {
  if (call.arguments !== undefined) return pieces(call.arguments);
  return [JSON.stringify(call.input ?? {})];
}

function stopReasonOf(turn) {
  if (turn.stopReason) return turn.stopReason;
  return (turn.toolCalls ?? []).length > 0 ? "tool_use" : "end_turn";
}

// ---------------------------------------------------------------------------
// Anthropic Messages stream

function anthropicFrames(turn, model) {
  const frames = [];
  const push = (event, data) => frames.push({ event, data: { type: event, ...data } });
  const usage = turn.usage ?? {};
  push("message_start", {
    message: {
      id: "msg_fake_1",
      type: "message",
      role: "assistant",
      model,
      content: [],
      stop_reason: null,
      stop_sequence: null,
      usage: { input_tokens: usage.input ?? 10, output_tokens: 1, ...(usage.cacheRead !== undefined && { cache_read_input_tokens: usage.cacheRead }) },
    },
  });
  let index = 0;
  if (turn.thinking !== undefined) {
    push("content_block_start", { index, content_block: { type: "thinking", thinking: "", signature: "" } });
    for (const piece of pieces(turn.thinking)) push("content_block_delta", { index, delta: { type: "thinking_delta", thinking: piece } });
    if (turn.signature) push("content_block_delta", { index, delta: { type: "signature_delta", signature: turn.signature } });
    push("content_block_stop", { index });
    index += 1;
  }
  if (turn.text !== undefined) {
    push("content_block_start", { index, content_block: { type: "text", text: "" } });
    push("ping", {});
    for (const piece of pieces(turn.text)) push("content_block_delta", { index, delta: { type: "text_delta", text: piece } });
    push("content_block_stop", { index });
    index += 1;
  }
  (turn.toolCalls ?? []).forEach((call, n) => {
    push("content_block_start", {
      index,
      content_block: { type: "tool_use", id: call.id ?? `toolu_fake_${n + 1}`, name: call.name, input: {} },
    });
    for (const piece of toolArguments(call)) {
      push("content_block_delta", { index, delta: { type: "input_json_delta", partial_json: piece } });
    }
    push("content_block_stop", { index });
    index += 1;
  });
  if (turn.error) {
    frames.push({ event: "error", data: { type: "error", error: turn.error } });
    return frames;
  }
  push("message_delta", {
    delta: { stop_reason: stopReasonOf(turn), stop_sequence: null },
    usage: { output_tokens: usage.output ?? 5 },
  });
  push("message_stop", {});
  return frames;
}

function anthropicMessage(turn, model) {
  const content = [];
  if (turn.thinking !== undefined) content.push({ type: "thinking", thinking: pieces(turn.thinking).join(""), signature: turn.signature ?? "" });
  if (turn.text !== undefined) content.push({ type: "text", text: pieces(turn.text).join("") });
  (turn.toolCalls ?? []).forEach((call, n) => {
    content.push({ type: "tool_use", id: call.id ?? `toolu_fake_${n + 1}`, name: call.name, input: JSON.parse(toolArguments(call).join("") || "{}") });
  });
  const usage = turn.usage ?? {};
  return {
    id: "msg_fake_1",
    type: "message",
    role: "assistant",
    model,
    content,
    stop_reason: stopReasonOf(turn),
    stop_sequence: null,
    usage: { input_tokens: usage.input ?? 10, output_tokens: usage.output ?? 5 },
  };
}

// ---------------------------------------------------------------------------
// OpenAI Responses stream

function responsesUsage(turn) {
  const usage = turn.usage ?? {};
  return {
    input_tokens: usage.input ?? 10,
    output_tokens: usage.output ?? 5,
    total_tokens: (usage.input ?? 10) + (usage.output ?? 5),
    input_tokens_details: { cached_tokens: usage.cacheRead ?? 0 },
  };
}

function responsesOutput(turn) {
  const output = [];
  if (turn.thinking !== undefined) {
    output.push({ type: "reasoning", id: "rs_fake_1", summary: [{ type: "summary_text", text: pieces(turn.thinking).join("") }] });
  }
  if (turn.text !== undefined) {
    output.push({
      type: "message",
      id: "msg_fake_1",
      role: "assistant",
      status: "completed",
      content: [{ type: "output_text", text: pieces(turn.text).join(""), annotations: [] }],
    });
  }
  (turn.toolCalls ?? []).forEach((call, n) => {
    output.push({
      type: "function_call",
      id: `fc_fake_${n + 1}`,
      call_id: call.id ?? `call_fake_${n + 1}`,
      name: call.name,
      arguments: toolArguments(call).join(""),
      status: "completed",
    });
  });
  return output;
}

function responsesFrames(turn, model) {
  const frames = [];
  let sequence = 0;
  const push = (type, data) => frames.push({ event: type, data: { type, sequence_number: sequence++, ...data } });
  const response = (status, extra = {}) => ({ id: "resp_fake_1", object: "response", model, status, ...extra });
  push("response.created", { response: response("in_progress", { output: [] }) });
  let outputIndex = 0;
  if (turn.thinking !== undefined) {
    push("response.output_item.added", { output_index: outputIndex, item: { type: "reasoning", id: "rs_fake_1", summary: [] } });
    for (const piece of pieces(turn.thinking)) {
      push("response.reasoning_summary_text.delta", { item_id: "rs_fake_1", output_index: outputIndex, summary_index: 0, delta: piece });
    }
    outputIndex += 1;
  }
  if (turn.text !== undefined) {
    push("response.output_item.added", {
      output_index: outputIndex,
      item: { type: "message", id: "msg_fake_1", role: "assistant", status: "in_progress", content: [] },
    });
    for (const piece of pieces(turn.text)) {
      push("response.output_text.delta", { item_id: "msg_fake_1", output_index: outputIndex, content_index: 0, delta: piece });
    }
    outputIndex += 1;
  }
  (turn.toolCalls ?? []).forEach((call, n) => {
    const item = { type: "function_call", id: `fc_fake_${n + 1}`, call_id: call.id ?? `call_fake_${n + 1}`, name: call.name };
    push("response.output_item.added", { output_index: outputIndex, item: { ...item, arguments: "", status: "in_progress" } });
    const args = toolArguments(call);
    for (const piece of args) {
      push("response.function_call_arguments.delta", { item_id: item.id, output_index: outputIndex, delta: piece });
    }
    push("response.function_call_arguments.done", { item_id: item.id, output_index: outputIndex, arguments: args.join("") });
    push("response.output_item.done", { output_index: outputIndex, item: { ...item, arguments: args.join(""), status: "completed" } });
    outputIndex += 1;
  });
  if (turn.error) {
    push("response.failed", { response: response("failed", { error: turn.error }) });
    return frames;
  }
  const stop = stopReasonOf(turn);
  if (stop === "max_tokens") {
    push("response.incomplete", {
      response: response("incomplete", { incomplete_details: { reason: "max_output_tokens" }, output: responsesOutput(turn), usage: responsesUsage(turn) }),
    });
  } else {
    push("response.completed", { response: response("completed", { output: responsesOutput(turn), usage: responsesUsage(turn) }) });
  }
  return frames;
}

// ---------------------------------------------------------------------------
// Chat-completions chunks

function chatFrames(turn, model) {
  const frames = [];
  const chunk = (delta, finish = null, extra = {}) =>
    frames.push({
      data: {
        id: "chatcmpl-fake-1",
        object: "chat.completion.chunk",
        created: 1700000000,
        model,
        choices: [{ index: 0, delta, finish_reason: finish }],
        ...extra,
      },
    });
  chunk({ role: "assistant", content: "" });
  for (const piece of pieces(turn.thinking)) chunk({ reasoning_content: piece });
  for (const piece of pieces(turn.text)) chunk({ content: piece });
  (turn.toolCalls ?? []).forEach((call, n) => {
    chunk({ tool_calls: [{ index: n, id: call.id ?? `call_fake_${n + 1}`, type: "function", function: { name: call.name, arguments: "" } }] });
    for (const piece of toolArguments(call)) chunk({ tool_calls: [{ index: n, function: { arguments: piece } }] });
  });
  if (turn.error) {
    frames.push({ data: { error: turn.error } });
    return frames;
  }
  const stop = stopReasonOf(turn);
  chunk({}, stop === "tool_use" ? "tool_calls" : stop === "max_tokens" ? "length" : "stop");
  const usage = turn.usage ?? {};
  frames.push({
    data: {
      id: "chatcmpl-fake-1",
      object: "chat.completion.chunk",
      created: 1700000000,
      model,
      choices: [],
      usage: { prompt_tokens: usage.input ?? 10, completion_tokens: usage.output ?? 5, total_tokens: (usage.input ?? 10) + (usage.output ?? 5) },
    },
  });
  frames.push({ raw: "data: [DONE]\n\n" });
  return frames;
}

function chatCompletion(turn, model) {
  const stop = stopReasonOf(turn);
  const message = { role: "assistant", content: pieces(turn.text).join("") };
  if ((turn.toolCalls ?? []).length > 0) {
    message.tool_calls = turn.toolCalls.map((call, n) => ({
      id: call.id ?? `call_fake_${n + 1}`,
      type: "function",
      function: { name: call.name, arguments: toolArguments(call).join("") },
    }));
  }
  const usage = turn.usage ?? {};
  return {
    id: "chatcmpl-fake-1",
    object: "chat.completion",
    created: 1700000000,
    model,
    choices: [{ index: 0, message, finish_reason: stop === "tool_use" ? "tool_calls" : stop === "max_tokens" ? "length" : "stop" }],
    usage: { prompt_tokens: usage.input ?? 10, completion_tokens: usage.output ?? 5 },
  };
}

function wholeResponse(turn, model) {
  const stop = stopReasonOf(turn);
  return {
    id: "resp_fake_1",
    object: "response",
    model,
    status: stop === "max_tokens" ? "incomplete" : "completed",
    ...(stop === "max_tokens" && { incomplete_details: { reason: "max_output_tokens" } }),
    output: responsesOutput(turn),
    usage: responsesUsage(turn),
  };
}

// ---------------------------------------------------------------------------

function frameText(frame) {
  if (frame.raw !== undefined) return frame.raw;
  const data = typeof frame.data === "string" ? frame.data : JSON.stringify(frame.data);
  // `dataPrefix` lets a script write "data:" without the blank, as some servers do.
  const prefix = frame.dataPrefix ?? "data: ";
  return `${frame.event ? `event: ${frame.event}\n` : ""}${prefix}${data}\n\n`;
}

function protocolOf(path) {
  if (/\/messages\/?$/.test(path)) return "anthropic";
  if (/\/responses\/?$/.test(path)) return "openai";
  if (/\/chat\/completions\/?$/.test(path)) return "chat";
  return "other";
}

/** The frames of a streamed reply for the request it answers. */
function streamFrames(reply, path, model) {
  if (reply.frames) return reply.frames;
  const turn = reply.turn ?? {};
  const protocol = protocolOf(path);
  if (protocol === "anthropic") return anthropicFrames(turn, model);
  if (protocol === "chat") return chatFrames(turn, model);
  return (reply.format ?? "responses") === "chat" ? chatFrames(turn, model) : responsesFrames(turn, model);
}

/** The text of a streamed reply, for tests that hand it over without a socket. */
export function renderStream(reply, path, model = "fake-model") {
  return streamFrames(reply, path, model).map(frameText).join("");
}

function wholeBody(reply, path, model) {
  const turn = reply.turn ?? {};
  const protocol = protocolOf(path);
  if (protocol === "anthropic") return anthropicMessage(turn, model);
  if (protocol === "chat") return chatCompletion(turn, model);
  return (reply.format ?? "chat") === "responses" ? wholeResponse(turn, model) : chatCompletion(turn, model);
}

async function sendStream(res, reply, frames, isGone) {
  res.writeHead(reply.status ?? 200, {
    "content-type": "text/event-stream; charset=utf-8",
    "cache-control": "no-cache",
    connection: "keep-alive",
    ...reply.headers,
  });
  res.flushHeaders();
  const stallAt = reply.stallAfterFrames;
  const closeAt = reply.closeAfterFrames;
  const count = Math.min(frames.length, stallAt ?? Infinity, closeAt ?? Infinity);
  const bytes = [];
  for (let i = 0; i < count; i += 1) bytes.push({ frame: frames[i], data: Buffer.from(frameText(frames[i]), "utf8") });

  if (reply.chunkBytes) {
    // Cut the byte stream at fixed sizes, whatever falls there: a line, a
    // JSON value or a character's UTF-8 sequence.
    const all = Buffer.concat(bytes.map((b) => b.data));
    for (let offset = 0; offset < all.length; offset += reply.chunkBytes) {
      if (isGone()) return;
      res.write(all.subarray(offset, offset + reply.chunkBytes));
      await sleep(reply.chunkDelayMs ?? 2);
    }
  } else if (reply.framesPerSecond) {
    // A steady rate: frame i is due i/rate seconds after the first. A timer cannot wake
    // more often than about once a millisecond, so whatever fell due meanwhile goes out
    // together in one write and the average rate stays exact.
    const interval = 1000 / reply.framesPerSecond;
    const start = performance.now();
    for (let i = 0; i < bytes.length; ) {
      const due = Math.min(bytes.length, Math.floor((performance.now() - start) / interval) + 1);
      if (due > i) {
        if (isGone()) return;
        res.write(Buffer.concat(bytes.slice(i, due).map((b) => b.data)));
        i = due;
      }
      if (i < bytes.length) await sleep(start + i * interval - performance.now());
    }
  } else {
    for (const { frame, data } of bytes) {
      const delay = frame.delayMs ?? reply.frameDelayMs ?? 0;
      if (delay) await sleep(delay);
      if (isGone()) return;
      res.write(data);
    }
  }
  if (closeAt !== undefined && closeAt <= frames.length) {
    await sleep(5);
    res.socket?.destroy();
    return;
  }
  if (stallAt !== undefined && stallAt < frames.length) return; // held open until the client leaves
  res.end();
}

export async function startFakeModelServer({ port = 0, host = "127.0.0.1", script = { replies: [] } } = {}) {
  let current = normalizeScript(script);
  const requests = [];
  const sockets = new Set();

  let used = new Set();
  const takeReply = (path, raw) => {
    for (let i = 0; i < current.replies.length; i += 1) {
      if (used.has(i)) continue;
      const reply = current.replies[i];
      if (reply.match?.path && !path.includes(reply.match.path)) continue;
      if (reply.match?.body && !raw.includes(reply.match.body)) continue;
      // A repeating reply answers every request it matches, so background calls whose number
      // a test cannot know do not use up the replies scripted for the task.
      if (!reply.repeat) used.add(i);
      return reply;
    }
    return undefined;
  };

  const server = createServer(async (req, res) => {
    const chunks = [];
    for await (const chunk of req) chunks.push(chunk);
    const raw = Buffer.concat(chunks).toString("utf8");
    const url = new URL(req.url ?? "/", "http://127.0.0.1");
    const path = url.pathname;

    if (path === "/__fake/requests") {
      res.writeHead(200, { "content-type": "application/json" }).end(JSON.stringify(requests));
      return;
    }
    if (path === "/__fake/script" && req.method === "POST") {
      current = normalizeScript(JSON.parse(raw));
      used = new Set();
      requests.length = 0;
      res.writeHead(204).end();
      return;
    }
    if (path === "/__fake/reset" && req.method === "POST") {
      used = new Set();
      requests.length = 0;
      res.writeHead(204).end();
      return;
    }

    let body = raw;
    try {
      body = raw ? JSON.parse(raw) : null;
    } catch {
      // kept as text
    }
    requests.push({ method: req.method, path, query: Object.fromEntries(url.searchParams), headers: req.headers, body, receivedAt: Date.now() });
    if (current.chatCompletionsOnly && protocolOf(path) === "openai") {
      // What such servers answer: the route does not exist; no scripted reply is used up.
      res
        .writeHead(404, { "content-type": "application/json" })
        .end(JSON.stringify({ error: { message: "Not Found", type: "invalid_request_error", code: "not_found" } }));
      return;
    }

    let gone = false;
    res.on("close", () => {
      gone = true;
    });
    const reply = takeReply(path, raw);
    if (!reply) {
      res
        .writeHead(500, { "content-type": "application/json" })
        .end(JSON.stringify({ error: { type: "fake_model_exhausted", message: "fake-model: no scripted reply left" } }));
      return;
    }
    if (reply.delayMs) await sleep(reply.delayMs);
    if (reply.hang || gone) return; // never answered: the client gives up
    const model = (body && typeof body === "object" && body.model) || "fake-model";

    if (reply.body !== undefined) {
      const text = typeof reply.body === "string" ? reply.body : JSON.stringify(reply.body);
      res.writeHead(reply.status ?? 200, {
        "content-type": typeof reply.body === "string" ? "text/plain; charset=utf-8" : "application/json",
        ...reply.headers,
      });
      res.end(text);
      return;
    }
    const wantsStream = !(body && typeof body === "object" && body.stream === false);
    if (!wantsStream && !reply.frames) {
      res.writeHead(reply.status ?? 200, { "content-type": "application/json", ...reply.headers });
      res.end(JSON.stringify(wholeBody(reply, path, model)));
      return;
    }
    await sendStream(res, reply, streamFrames(reply, path, model), () => gone);
  });
  server.on("connection", (socket) => {
    sockets.add(socket);
    socket.on("close", () => sockets.delete(socket));
  });

  await new Promise((resolve, reject) => {
    server.once("error", reject);
    server.listen(port, host, resolve);
  });
  const address = server.address();
  const actualPort = typeof address === "object" && address ? address.port : port;
  return {
    url: `http://${host}:${actualPort}`,
    port: actualPort,
    requests,
    setScript(script) {
      current = normalizeScript(script);
      used = new Set();
      requests.length = 0;
    },
    close() {
      for (const socket of sockets) socket.destroy();
      return new Promise((resolve) => server.close(() => resolve()));
    },
  };
}

function argValue(args, name) {
  const index = args.indexOf(name);
  return index === -1 ? undefined : args[index + 1];
}

if (import.meta.url === pathToFileURL(process.argv[1] ?? "").href) {
  const args = process.argv.slice(2);
  const port = Number(argValue(args, "--port") ?? 0);
  const scriptPath = argValue(args, "--script");
  const script = scriptPath ? JSON.parse(readFileSync(scriptPath, "utf8")) : { replies: [] };
  const server = await startFakeModelServer({ port, script });
  process.stdout.write(`${JSON.stringify({ url: server.url, port: server.port })}\n`);
  const stop = () => server.close().then(() => process.exit(0));
  process.on("SIGTERM", stop);
  process.on("SIGINT", stop);
}
