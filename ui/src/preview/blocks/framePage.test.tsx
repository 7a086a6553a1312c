import { cleanup, render, screen } from "@testing-library/react";
import { Window as HappyWindow } from "happy-dom";
import { afterEach, describe, expect, it, vi } from "vitest";
import { DocumentFrame } from "./DocumentFrame";
import { loadFramePage } from "./framePage";
import { FRAME_PAGE_SOURCE, serveFramePage } from "./testing";

const PAGE =
  "<!DOCTYPE html><html><head><title>Page</title><style>p{color:red}</style></head>" +
  "<body><p id=\"p\">shown</p><script>document.getElementById('p').dataset.ran = 'yes';</script></body></html>";

describe("the frame page", () => {
  it("takes one document, from the window that embeds it only, and gives way to it", async () => {
    const win = new HappyWindow({ settings: { enableJavaScriptEvaluation: true, suppressInsecureJavaScriptEnvironmentWarning: true } });
    const host = new HappyWindow();
    win.parent = host as unknown as typeof win.parent;
    win.document.write(FRAME_PAGE_SOURCE);
    const send = (data: unknown, source: unknown = host) => win.dispatchEvent(new win.MessageEvent("message", { data, source: source as never }));
    const shown = () => win.document.getElementById("p");

    send({ type: "widget:document", html: PAGE }, win);
    send({ type: "widget:finalize", html: PAGE });
    send({ type: "widget:document", html: 42 });
    expect(shown()).toBeNull();

    send({ type: "widget:document", html: PAGE });
    expect(win.document.title).toBe("Page");
    expect(shown()?.getAttribute("data-ran")).toBe("yes");

    // The document shown now owns the frame: the page no longer listens.
    send({ type: "widget:document", html: "<p>another</p>" });
    expect(shown()?.textContent).toBe("shown");
    await Promise.all([win.happyDOM.close(), host.happyDOM.close()]);
  });
});

describe("loading the frame page", () => {
  let stopServing: (() => void) | undefined;
  afterEach(() => {
    cleanup();
    stopServing?.();
    document.body.innerHTML = "";
  });

  it("sends the document once the page has loaded, and never again on a later load", async () => {
    stopServing = serveFramePage();
    const frame = document.createElement("iframe");
    const onShown = vi.fn();
    loadFramePage(frame, PAGE, onShown);
    expect(frame.getAttribute("sandbox")).toBe("allow-scripts");
    expect(frame.getAttribute("src")).toBe("/widget-frame.html");
    document.body.appendChild(frame);
    const post = vi.spyOn(frame.contentWindow as Window, "postMessage");

    await vi.waitFor(() => expect(frame.contentDocument?.getElementById("p")?.dataset.ran).toBe("yes"));
    expect(onShown).toHaveBeenCalledOnce();
    // Writing a document makes a frame load again; sending it anew would replace it in a loop.
    frame.dispatchEvent(new Event("load"));
    expect(post).toHaveBeenCalledOnce();
    expect(onShown).toHaveBeenCalledOnce();
  });

  it("shows a changed document in a new frame: the old one has given way to its document", async () => {
    stopServing = serveFramePage();
    const shown = () => (screen.getByTitle("page") as HTMLIFrameElement).contentDocument?.body.innerHTML;
    const { rerender } = render(<DocumentFrame html="<p>first</p>" title="page" />);
    await vi.waitFor(() => expect(shown()).toBe("<p>first</p>"));
    rerender(<DocumentFrame html="<p>second</p>" title="page" />);
    await vi.waitFor(() => expect(shown()).toBe("<p>second</p>"));
  });
});
