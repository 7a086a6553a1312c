// The frame page for tests that show model-written HTML: frames load and run
// their scripts, and the page's address answers with the real file, as the
// web view would. (Frames share the test page's origin here, so a test can
// look at what a frame shows.)

import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import type { IBrowserSettings } from "happy-dom";
import { FRAME_PAGE_URL } from "./framePage";

export const FRAME_PAGE_SOURCE = readFileSync(resolve(import.meta.dirname, "../../../public", `.${FRAME_PAGE_URL}`), "utf8");

/** Serves the frame page until the answered function is called. */
export function serveFramePage(): () => void {
  const settings = (window as unknown as { happyDOM: { settings: IBrowserSettings } }).happyDOM.settings;
  const saved = {
    enableIframePageLoading: settings.enableIframePageLoading,
    enableJavaScriptEvaluation: settings.enableJavaScriptEvaluation,
    suppressInsecureJavaScriptEnvironmentWarning: settings.suppressInsecureJavaScriptEnvironmentWarning,
    interceptor: settings.fetch.interceptor,
  };
  settings.enableIframePageLoading = true;
  settings.enableJavaScriptEvaluation = true;
  settings.suppressInsecureJavaScriptEnvironmentWarning = true;
  // Nothing reaches the network: any other address (a widget's library) is an empty script.
  const answer = (url: string) =>
    new URL(url).pathname === FRAME_PAGE_URL
      ? { body: FRAME_PAGE_SOURCE, headers: { "Content-Type": "text/html" } }
      : { body: "", headers: { "Content-Type": "text/javascript" } };
  settings.fetch.interceptor = {
    beforeAsyncRequest: async ({ request, window: frameWindow }) => {
      const { body, headers } = answer(request.url);
      return new frameWindow.Response(body, { headers });
    },
    beforeSyncRequest: ({ request, window: frameWindow }) => {
      const { body, headers } = answer(request.url);
      return {
        status: 200,
        statusText: "OK",
        ok: true,
        url: request.url,
        redirected: false,
        headers: new frameWindow.Headers(headers),
        body: Buffer.from(body),
      };
    },
  };
  return () => {
    settings.enableIframePageLoading = saved.enableIframePageLoading;
    settings.enableJavaScriptEvaluation = saved.enableJavaScriptEvaluation;
    settings.suppressInsecureJavaScriptEnvironmentWarning = saved.suppressInsecureJavaScriptEnvironmentWarning;
    settings.fetch.interceptor = saved.interceptor;
  };
}
