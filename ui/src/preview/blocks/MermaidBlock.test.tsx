import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createFakePlatform, type FakePlatform } from "../../platform/fake";
import { initLocaleSetting } from "../../settings/i18n";
import MermaidBlock, { diagramCache, diagramDocument, resetMermaidLoader } from "./MermaidBlock";
import { placeMarkup, withSvgSheetNonce } from "./placeMarkup";
import { clearRenderCaches } from "./RenderableCodeBlock";
import { serveFramePage } from "./testing";

const mermaid = vi.hoisted(() => ({ initialize: vi.fn(), render: vi.fn() }));
vi.mock("mermaid", () => ({ default: mermaid }));

const svgFor = (code: string) => `<svg data-code="${encodeURIComponent(code)}"></svg>`;
const shownDiagram = () => decodeURIComponent(screen.getByTestId("renderable-container").querySelector("svg")?.getAttribute("data-code") ?? "");

let fake: FakePlatform;
let stopServing: (() => void) | undefined;

beforeEach(() => {
  fake = createFakePlatform().install();
  initLocaleSetting("en-US");
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "Date"] });
  vi.clearAllMocks();
  mermaid.render.mockImplementation(async (_id: string, code: string) => ({ svg: svgFor(code) }));
});
afterEach(() => {
  cleanup();
  stopServing?.();
  stopServing = undefined;
  vi.useRealTimers();
  clearRenderCaches();
  diagramCache.clear();
  resetMermaidLoader();
  fake.uninstall();
  document.body.innerHTML = "";
});

async function advance(ms: number): Promise<void> {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
}

describe("MermaidBlock", () => {
  it("keeps a diagram that is still arriving quiet, shows the failure once it stands for a second, and leaves no error graphic behind", async () => {
    const logged = vi.spyOn(console, "error").mockImplementation(() => undefined);
    mermaid.render.mockImplementation(async (id: string) => {
      // What the library leaves in the page when a diagram fails.
      document.body.insertAdjacentHTML("beforeend", `<div id="d${id}"><svg id="${id}"></svg></div><svg class="error-icon"></svg><div id="dmermaid-old"></div>`);
      throw new Error("Parse error on line 2");
    });
    const { rerender } = render(<MermaidBlock code={"graph TD\n  A-"} />);
    await advance(300 + 900);
    rerender(<MermaidBlock code={"graph TD\n  A--"} />);
    await advance(300 + 999);
    expect(screen.queryByText("Diagram render failed, showing source")).toBeNull();

    await advance(1);
    expect(screen.getByText("Diagram render failed, showing source")).toBeTruthy();
    expect(screen.getByTestId("renderable-error").textContent).toContain("A--");
    expect(document.body.querySelector('.error-icon, [id^="dmermaid-"], [id^="mermaid-"]')).toBeNull();
    expect(logged).toHaveBeenCalledWith("[MermaidBlock] render failed:", "Parse error on line 2");

    // The error stays until a later render succeeds.
    mermaid.render.mockImplementation(async (_id: string, code: string) => ({ svg: svgFor(code) }));
    rerender(<MermaidBlock code={"graph TD\n  A-->B"} />);
    await advance(299);
    expect(screen.getByText("Diagram render failed, showing source")).toBeTruthy();
    await advance(1);
    expect(screen.queryByTestId("renderable-error")).toBeNull();
    expect(shownDiagram()).toBe("graph TD\n  A-->B");
  });

  it("sets the library up once for diagrams that load together, and shows a diagram again from the cache at once", async () => {
    const first = render(
      <>
        <MermaidBlock code="graph LR; a-->b" />
        <MermaidBlock code="graph LR; c-->d" />
      </>,
    );
    expect(screen.getAllByText("Rendering diagram...")).toHaveLength(2);
    await advance(300);
    expect(mermaid.initialize).toHaveBeenCalledTimes(1);
    expect(mermaid.initialize.mock.calls[0][0]).toMatchObject({ startOnLoad: false, theme: "base", securityLevel: "strict" });
    expect(mermaid.render).toHaveBeenCalledTimes(2);
    first.unmount();

    render(<MermaidBlock code="graph LR; a-->b" />);
    expect(screen.queryByText("Rendering diagram...")).toBeNull();
    expect(shownDiagram()).toBe("graph LR; a-->b");
    await advance(1000);
    expect(mermaid.render).toHaveBeenCalledTimes(2);
  });

  it("renders every diagram of an answer, though each render's clean-up sweeps the page", async () => {
    mermaid.render.mockImplementation(async (id: string, code: string) => {
      // The library measures in a working element of its own in the page while it renders.
      document.body.insertAdjacentHTML("beforeend", `<div id="d${id}"></div>`);
      await new Promise((resolve) => setTimeout(resolve, 50));
      if (!document.getElementById(`d${id}`)) throw new Error("working element gone");
      return { svg: svgFor(code) };
    });
    const codes = ["graph LR; a-->b", "graph LR; c-->d", "graph LR; e-->f"];
    render(
      <>
        {codes.map((code) => (
          <MermaidBlock key={code} code={code} />
        ))}
      </>,
    );
    await advance(300 + 3 * 50);
    expect(screen.queryByText("Diagram render failed, showing source")).toBeNull();
    const shown = screen.getAllByTestId("renderable-container").map((c) => decodeURIComponent(c.querySelector("svg")?.getAttribute("data-code") ?? ""));
    expect(shown).toEqual(codes);
    expect(document.body.querySelector('[id^="dmermaid-"]')).toBeNull();

    // A failed diagram between them does not stop the ones after it.
    cleanup();
    clearRenderCaches();
    const logged = vi.spyOn(console, "error").mockImplementation(() => undefined);
    mermaid.render.mockImplementationOnce(async () => {
      throw new Error("Parse error");
    });
    render(
      <>
        <MermaidBlock code="graph LR; broken" />
        <MermaidBlock code="graph LR; g-->h" />
      </>,
    );
    await advance(300 + 50 + 1000);
    expect(screen.getAllByText("Diagram render failed, showing source")).toHaveLength(1);
    expect(screen.getAllByTestId("renderable-container").some((c) => c.querySelector("svg")?.getAttribute("data-code") === encodeURIComponent("graph LR; g-->h"))).toBe(true);
    logged.mockRestore();
  });

  it("drops a render whose code changed while it ran", async () => {
    let finish: (value: { svg: string }) => void = () => undefined;
    mermaid.render.mockImplementationOnce(() => new Promise((resolve) => (finish = resolve)));
    const { rerender } = render(<MermaidBlock code="graph LR; old" />);
    await advance(300);
    rerender(<MermaidBlock code="graph LR; new" />);
    finish({ svg: svgFor("graph LR; old") });
    await advance(300);
    expect(shownDiagram()).toBe("graph LR; new");
    render(<MermaidBlock code="graph LR; old" />);
    expect(screen.getAllByText("Rendering diagram...")).toHaveLength(1);
  });

  it("clips a diagram taller than 400 px behind Expand diagram, and offers Collapse diagram once open", async () => {
    vi.spyOn(HTMLElement.prototype, "scrollHeight", "get").mockReturnValue(520);
    render(<MermaidBlock code="graph TD; tall" />);
    await advance(300);
    expect(screen.getByTestId("renderable-output").style.maxHeight).toBe("400px");
    fireEvent.click(screen.getByText("Expand diagram"));
    expect(screen.getByTestId("renderable-output").style.maxHeight).toBe("");
    fireEvent.click(screen.getByText("Collapse diagram"));
    expect(screen.getByText("Expand diagram")).toBeTruthy();
  });

  it("offers copy, download of the source, full screen and the source view", async () => {
    fake.files.mkdir("/home/u");
    fake.desktop.dialogAnswers.push("/home/u/flow.mmd");
    render(<MermaidBlock code="graph TD; a-->b" />);
    await advance(300);
    const toolbar = screen.getByTestId("renderable-toolbar");
    expect(Array.from(toolbar.querySelectorAll("button")).map((b) => b.title)).toEqual(["Copy", "Download", "Fullscreen", "View source"]);

    stopServing = serveFramePage();
    fireEvent.click(screen.getByLabelText("Fullscreen"));
    const layer = screen.getByTestId("renderable-fullscreen");
    const frame = layer.querySelector("iframe");
    expect(frame?.getAttribute("sandbox")).toBe("allow-scripts");
    expect(frame?.getAttribute("src")).toBe("/widget-frame.html");
    await vi.waitFor(() => expect(frame?.contentDocument?.body.innerHTML).toBe(svgFor("graph TD; a-->b")));
    fireEvent.click(layer);
    expect(screen.queryByTestId("renderable-fullscreen")).toBeNull();

    fireEvent.click(screen.getByLabelText("View source"));
    expect(screen.getByTestId("code-block").textContent).toContain("graph TD; a-->b");
    expect(screen.queryByTestId("renderable-toolbar")).toBeNull();
    fireEvent.click(screen.getByText("View preview"));
    expect(screen.queryByTestId("code-block")).toBeNull();

    vi.useRealTimers();
    fireEvent.click(screen.getByLabelText("Download"));
    await waitFor(() => expect(fake.files.read("/home/u/flow.mmd")).toBe("graph TD; a-->b"));
    const request = fake.desktop.dialogRequests[0].args;
    expect(request.defaultPath).toMatch(/^mermaid-[0-9a-z]+\.mmd$/);
    expect(request.filters).toEqual([{ name: "Source File", extensions: ["mmd"] }]);
  });
});

describe("placing a diagram under the page's style nonce", () => {
  // The library writes the diagram's own sheet as the first child of the root <svg>.
  const own = '<svg id="m1" style="max-width: 320px"><style>#m1 .node{fill:#faf0e6}</style><g><text>a</text></g></svg>';

  it.each([
    ["the diagram's own sheet", own, '<svg id="m1" style="max-width: 320px"><style nonce="n0nce">#m1 .node{fill:#faf0e6}</style>'],
    ["a sheet further in, from a label", '<svg id="m2"><g><foreignObject><style>body{display:none}</style></foreignObject></g></svg>', null],
    ["markup that is not a diagram", "<div><style>body{display:none}</style></div>", null],
  ])("gives the nonce to %s only", (_name, markup, start) => {
    const out = withSvgSheetNonce(markup, "n0nce");
    if (start) expect(out.startsWith(start)).toBe(true);
    else expect(out).toBe(markup);
  });

  it("keeps inline styles, and never hands the nonce to the full-screen page", () => {
    const container = document.createElement("div");
    placeMarkup(container, '<div style="color: red">label</div>', "n0nce");
    expect(container.querySelector("div")?.style.color).toBe("red");

    // That page runs in a frame with a policy of its own, where plain style elements apply.
    diagramCache.set("graph", own);
    document.head.insertAdjacentHTML("beforeend", '<style nonce="n0nce"></style>');
    try {
      const page = diagramDocument("graph");
      expect(page).not.toContain("n0nce");
      expect(page).toContain(`<body>${own}</body>`);
    } finally {
      document.head.querySelector("style[nonce]")?.remove();
    }
  });
});
