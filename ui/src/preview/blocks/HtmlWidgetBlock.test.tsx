import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { Window as HappyWindow } from "happy-dom";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createFakePlatform, type FakePlatform } from "../../platform/fake";
import { initLocaleSetting } from "../../settings/i18n";
import HtmlWidgetBlock from "./HtmlWidgetBlock";
import { clearRenderCaches } from "./RenderableCodeBlock";
import SvgHtmlBlock, { SVG_PREFIX } from "./SvgHtmlBlock";
import { hasVisibleContent, previewSanitize, resetWidgetPreviewThrottle, widgetHeightCache } from "./widgetFrame";
import { serveFramePage } from "./testing";
import { ALLOWED_SOURCES, WIDGET_SHELL_PAGE, widgetShellScript } from "./widgetShell";

let fake: FakePlatform;
let stopServing: () => void;

beforeEach(() => {
  fake = createFakePlatform().install();
  initLocaleSetting("en-US");
  stopServing = serveFramePage();
});
afterEach(() => {
  cleanup();
  stopServing();
  vi.useRealTimers();
  resetWidgetPreviewThrottle();
  widgetHeightCache.clear();
  clearRenderCaches();
  fake.uninstall();
});

function widgetFrame(): HTMLIFrameElement {
  const frame = screen.getByTestId("renderable-container").querySelector("iframe");
  if (!frame) throw new Error("no widget frame");
  return frame;
}

function messageFrom(source: unknown, data: unknown): void {
  act(() => {
    window.dispatchEvent(new MessageEvent("message", { data, source: source as Window }));
  });
}

describe("the widget frame in the page", () => {
  it("loads the frame page, script-only, and runs the widget there in the shell held to the allowed sources", async () => {
    render(<HtmlWidgetBlock code={'<p id="w">Hello</p><script>document.getElementById("w").dataset.ran = "yes";</script>'} />);
    const frame = widgetFrame();
    expect(frame.getAttribute("sandbox")).toBe("allow-scripts");
    expect(frame.getAttribute("src")).toBe("/widget-frame.html");
    expect(frame.hasAttribute("srcdoc")).toBe(false);
    expect(frame.style.height).toBe("60px");

    await vi.waitFor(() => expect(frame.contentDocument?.getElementById("w")?.dataset.ran).toBe("yes"));
    const policy = frame.contentDocument?.querySelector('meta[http-equiv="Content-Security-Policy"]')?.getAttribute("content");
    expect(policy).toContain(
      "script-src 'unsafe-inline' https://cdnjs.cloudflare.com https://cdn.jsdelivr.net https://unpkg.com https://esm.sh;",
    );
    expect(policy).toContain("connect-src https://cdnjs.cloudflare.com https://cdn.jsdelivr.net https://unpkg.com https://esm.sh;");
  });

  it("takes height and link messages only from its own frame, capped and filtered", async () => {
    render(<HtmlWidgetBlock code="<p>Hello</p>" />);
    const frame = widgetFrame();
    const own = frame.contentWindow;

    messageFrom(window, { type: "tarvolen-widget-resize", height: 300 });
    messageFrom(window, { type: "tarvolen-widget-link", url: "https://evil.example/" });
    messageFrom(own, { type: "tarvolen-widget-resize", height: "300" });
    expect(frame.style.height).toBe("60px");

    messageFrom(own, { type: "tarvolen-widget-resize", height: 5000 });
    expect(frame.style.height).toBe("4000px");

    for (const url of ["javascript:alert(1)", "file:///etc/passwd", "https://example.com/docs", "mailto:a@example.com"]) {
      messageFrom(own, { type: "tarvolen-widget-link", url });
    }
    await waitFor(() => expect(fake.desktop.opened).toHaveLength(2));
    expect(fake.desktop.opened.map((o) => o.target)).toEqual(["https://example.com/docs", "mailto:a@example.com"]);
  });

  it("opens a widget made again at the height last reported under the start of its code, and drops the old frame", () => {
    const code = `<div class="card">${"x".repeat(250)}</div>`;
    const first = render(<HtmlWidgetBlock code={code} />);
    const oldWindow = widgetFrame().contentWindow;
    messageFrom(oldWindow, { type: "tarvolen-widget-resize", height: 420 });
    first.unmount();
    // The old frame's listener is gone with it.
    messageFrom(oldWindow, { type: "tarvolen-widget-resize", height: 999 });

    // Same first 200 characters, different end.
    render(<HtmlWidgetBlock code={`${code.slice(0, 200)}<p>changed</p>`} />);
    expect(widgetFrame().style.height).toBe("420px");
    cleanup();
    render(<HtmlWidgetBlock code="<p>other widget</p>" />);
    expect(widgetFrame().style.height).toBe("60px");
  });

  it("holds only the last message until the frame loads, and previews at most every 150 ms with the newest code", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "Date"] });
    const { rerender } = render(<HtmlWidgetBlock code={'<p>one</p><script src="https://unpkg.com/a.js"></script>'} />);
    const frame = widgetFrame();
    const post = vi.spyOn(frame.contentWindow as Window, "postMessage");
    // The debounced finalize runs in a microtask, before the frame's document has loaded.
    act(() => {
      vi.advanceTimersByTime(200);
    });
    await Promise.resolve();
    await Promise.resolve();
    expect(post).not.toHaveBeenCalled();
    await vi.waitFor(() => expect(post).toHaveBeenCalled());
    expect(post.mock.calls.map(([message]) => message)).toEqual([
      { type: "widget:document", html: WIDGET_SHELL_PAGE },
      { type: "widget:finalize", html: '<p>one</p><script src="https://unpkg.com/a.js"></script>' },
    ]);
    post.mockClear();

    rerender(<HtmlWidgetBlock code={'<p>two</p><script src="https://unpkg.com/a.js"></script><script>draw()'} />);
    await act(async () => {
      await vi.advanceTimersByTimeAsync(50);
    });
    rerender(<HtmlWidgetBlock code="<p>three" />);
    await act(async () => {
      await vi.advanceTimersByTimeAsync(30);
    });
    rerender(<HtmlWidgetBlock code="<p>four</p>" />);
    await act(async () => {
      await vi.advanceTimersByTimeAsync(400);
    });
    expect(post.mock.calls.map(([message]) => message)).toEqual([
      { type: "widget:update", html: "<p>two</p>", scripts: ["https://unpkg.com/a.js"] },
      { type: "widget:update", html: "<p>four</p>" },
      { type: "widget:finalize", html: "<p>four</p>" },
    ]);
  });

  it("shows an SVG without text as a skeleton until it is quiet, then centred on white; it downloads as .html with its style block", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "Date"] });
    fake.files.mkdir("/home/u");
    fake.desktop.dialogAnswers.push("/home/u/drawing.html");
    const svg = '<svg viewBox="0 0 10 10"><circle cx="5" cy="5" r="4"/></svg>';
    render(<SvgHtmlBlock code={svg} />);
    expect(screen.getByTestId("renderable-skeleton")).toBeTruthy();
    expect(screen.getByTestId("renderable-container").querySelector("iframe")).toBeNull();

    await act(async () => {
      await vi.advanceTimersByTimeAsync(200);
    });
    expect(screen.queryByTestId("renderable-skeleton")).toBeNull();
    expect(widgetFrame()).toBeTruthy();

    fireEvent.click(screen.getByLabelText("Download file"));
    vi.useRealTimers();
    await waitFor(() => expect(fake.files.read("/home/u/drawing.html")).toBe(SVG_PREFIX + svg));
    expect(SVG_PREFIX).toMatch(/^<style>body\{margin:0;padding:16px;background:#fff;/);
    expect(fake.desktop.dialogRequests[0].args).toMatchObject({ filters: [{ name: "Source File", extensions: ["html"] }] });
    expect(fake.desktop.dialogRequests[0].args.defaultPath).toMatch(/^Widget-[0-9a-z]+\.html$/);
  });
});

describe("preview markup", () => {
  it.each([
    ["an opening style element only", "<style>body { color: red; }", false],
    ["a drawing without text", '<svg viewBox="0 0 10 10"><circle r="4"/></svg>', false],
    ["a canvas with scripts", '<canvas id="c"></canvas><script src="https://unpkg.com/x.js"></script><script>draw("text")', false],
    ["a document head with a title", "<!DOCTYPE html><html><head><title>Chart</title><meta charset=utf-8><!-- notes", false],
    ["a paragraph still arriving", "<p>Hello", true],
    ["text before a tag still open", "<div>Total: <b class=", true],
  ])("%s has visible content: %s", (_name, code, visible) => {
    expect(hasVisibleContent(code)).toBe(visible);
  });

  it.each([
    ["drops whole scripts and cuts at one still arriving", '<p>a</p><script>x()</script><p>b</p><script src="y.js">', "<p>a</p><p>b</p>"],
    ["drops double-quoted inline handlers", '<button onclick="go()" class="b">Go</button>', '<button class="b">Go</button>'],
    [
      "replaces an empty canvas by a placeholder",
      '<canvas id="c" width="300" style="border:0"></canvas>',
      '<div id="c" width="300" style="display:flex;align-items:center;justify-content:center;min-height:200px;' +
        'background:var(--tarvolen-bg-secondary);border-radius:8px;color:var(--tarvolen-text-muted);font-size:13px;">图表加载中…</div>',
    ],
    ["keeps a canvas with its own fallback content", "<canvas>No canvas support</canvas>", "<canvas>No canvas support</canvas>"],
  ])("%s", (_name, code, expected) => {
    expect(previewSanitize(code)).toBe(expected);
  });
});

describe("the frame's own script", () => {
  // Scripts run; script files are never fetched, each one fails to load.
  const SETTINGS = { enableJavaScriptEvaluation: true, disableJavaScriptFileLoading: true, suppressInsecureJavaScriptEnvironmentWarning: true };

  function shell() {
    const win = new HappyWindow({ settings: SETTINGS });
    win.document.write("<!DOCTYPE html><html><head></head><body></body></html>");
    const host = { postMessage: vi.fn() };
    widgetShellScript(win as unknown as Window & typeof globalThis, host);
    const send = (data: unknown, source: unknown = host) => win.dispatchEvent(new win.MessageEvent("message", { data, source: source as never }));
    const sent = () => host.postMessage.mock.calls.map(([message]) => message as { type: string });
    return { win, host, send, sent };
  }

  it("is written into the frame's document as a script that runs there", async () => {
    const win = new HappyWindow({ settings: SETTINGS });
    const received: unknown[] = [];
    win.addEventListener("message", (event) => received.push((event as unknown as MessageEvent).data));
    win.document.write(WIDGET_SHELL_PAGE);
    await vi.waitFor(() => expect(received).toContainEqual({ type: "tarvolen-widget-resize", height: 0 }));
    await win.happyDOM.close();
  });

  it("shows a preview without running it, prefetches each script once, and listens to the page only", async () => {
    const { win, send, sent } = shell();
    const update = { type: "widget:update", html: '<p id="p">x</p><img src=x onerror="boom()">', scripts: ["https://unpkg.com/a.js"] };
    send(update);
    send(update);
    expect(win.document.body.querySelector("#p")?.textContent).toBe("x");
    const links = win.document.head.querySelectorAll('link[rel="prefetch"][as="script"]');
    expect(Array.from(links).map((l) => l.getAttribute("href"))).toEqual(["https://unpkg.com/a.js"]);
    expect(sent()).toContainEqual({ type: "tarvolen-widget-resize", height: 0 });

    send({ type: "widget:update", html: "<p>forged</p>" }, win);
    send({ type: "widget:finalize", html: "<p>forged</p>" }, { postMessage: () => undefined });
    expect(win.document.body.querySelector("#p")).not.toBeNull();
    await win.happyDOM.close();
  });

  it("runs the final page's scripts in order, skips one that fails to load, then fires load", async () => {
    const { win, send } = shell();
    const page = win as unknown as { order: unknown[] };
    page.order = [];
    send({ type: "widget:update", html: '<p id="k">same</p>' });
    const shown = win.document.getElementById("k");
    send({
      type: "widget:finalize",
      html:
        '<p id="k">same</p><script>order.push(1)</script><script src="https://cdn.jsdelivr.net/npm/missing.js"></script>' +
        '<script>order.push(2); addEventListener("load", () => order.push("load"))</script>',
    });
    await vi.waitFor(() => expect(page.order).toEqual([1, 2, "load"]));
    // The preview already showed this markup: it was not replaced.
    expect(win.document.getElementById("k")).toBe(shown);
    await win.happyDOM.close();
  });

  it("hands a clicked link to the page instead of following it", async () => {
    const { win, send, sent } = shell();
    send({ type: "widget:update", html: '<a href="https://example.com/x"><span id="s">go</span></a><span id="plain">text</span>' });
    const click = new win.MouseEvent("click", { bubbles: true, cancelable: true });
    win.document.getElementById("s")?.dispatchEvent(click);
    win.document.getElementById("plain")?.dispatchEvent(new win.MouseEvent("click", { bubbles: true, cancelable: true }));
    expect(click.defaultPrevented).toBe(true);
    expect(sent().filter((m) => m.type === "tarvolen-widget-link")).toEqual([{ type: "tarvolen-widget-link", url: "https://example.com/x" }]);
    await win.happyDOM.close();
  });
});

it("allows the same script origins as the main window's security policy", () => {
  const config = readFileSync(resolve(import.meta.dirname, "../../../../native/src/config/app_config.cpp"), "utf8");
  const list = /widget_script_origins\s*=\s*\{([^}]*)\}/.exec(config);
  expect(list).not.toBeNull();
  expect([...(list?.[1] ?? "").matchAll(/"([^"]+)"/g)].map((m) => m[1])).toEqual(ALLOWED_SOURCES);
});
