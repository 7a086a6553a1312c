import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createFakePlatform, type FakePlatform } from "../../../platform/fake";
import { guardDocument, sanitizeDocumentTree } from "./documentSafety";

let fake: FakePlatform;

beforeEach(() => {
  fake = createFakePlatform().install();
});

afterEach(() => {
  fake.uninstall();
  document.body.replaceChildren();
});

/** What a hostile document might leave in the page, beside what a real one needs. */
const HOSTILE = `
  <p id="para" onclick="steal()" onmouseover="steal()" style="color: red">text</p>
  <script>steal()</script>
  <iframe srcdoc="<p>framed</p>"></iframe>
  <object data="x.swf"></object>
  <form action="https://example.com"><button formaction="javascript:steal()">go</button></form>
  <a id="web" href="https://example.com/a">web</a>
  <a id="mail" href="mailto:someone@example.com">mail</a>
  <a id="inside" href="#para">inside</a>
  <a id="script" href="javascript:steal()">script</a>
  <a id="hidden-script" href=" java\tscript:steal()">hidden</a>
  <a id="file" href="file:///etc/passwd">file</a>
  <img id="picture" src="data:image/png;base64,iVBORw0KGgo=" onerror="steal()">
  <img id="blob" src="blob:tarvolen://localhost/1">
  <img id="page" src="data:text/html,<script>steal()</script>">
  <svg><a id="svg-link" href="javascript:steal()"><text>x</text></a><image id="svg-image" href="data:image/png;base64,AAAA"></image></svg>
`;

function hostile(): HTMLElement {
  const root = document.createElement("div");
  root.innerHTML = HOSTILE;
  document.body.append(root);
  return root;
}

function expectInert(root: HTMLElement): void {
  expect(root.querySelectorAll("script, iframe, object, form")).toHaveLength(0);
  const handlers = [...root.querySelectorAll("*")].flatMap((element) => [...element.attributes].filter((a) => a.name.startsWith("on")));
  expect(handlers).toEqual([]);
  const href = (id: string) => root.querySelector(`#${id}`)?.getAttribute("href") ?? null;
  expect(href("web")).toBe("https://example.com/a");
  expect(href("mail")).toBe("mailto:someone@example.com");
  expect(href("inside")).toBe("#para");
  for (const id of ["script", "hidden-script", "file", "svg-link"]) expect(href(id), id).toBeNull();
  expect(root.querySelector("#picture")?.getAttribute("src")).toBe("data:image/png;base64,iVBORw0KGgo=");
  expect(root.querySelector("#blob")?.getAttribute("src")).toBe("blob:tarvolen://localhost/1");
  expect(root.querySelector("#page")?.hasAttribute("src")).toBe(false);
  expect(root.querySelector("#svg-image")?.getAttribute("href")).toBe("data:image/png;base64,AAAA");
  // What a document needs to look right stays.
  expect(root.querySelector("#para")?.getAttribute("style")).toBe("color: red");
}

describe("sanitizeDocumentTree", () => {
  it("removes what could run or lead away and keeps links, pictures and looks", () => {
    const root = hostile();
    sanitizeDocumentTree(root);
    expectInert(root);
  });
});

describe("guardDocument", () => {
  it("cleans what a library adds while it draws, before the page acts on it", async () => {
    const root = document.createElement("div");
    document.body.append(root);
    const stop = guardDocument(root, "[Test]");
    root.innerHTML = HOSTILE;
    const late = document.createElement("span");
    root.append(late);
    late.setAttribute("onclick", "steal()");
    await Promise.resolve();
    expectInert(root);
    expect(late.hasAttribute("onclick")).toBe(false);
    stop();
  });

  it("opens web and mail links through the opener, moves to places inside, and follows nothing else", async () => {
    const root = hostile();
    const stop = guardDocument(root, "[Test]");
    const scrolled = vi.fn();
    (root.querySelector("#para") as HTMLElement).scrollIntoView = scrolled;
    // The tree is left uncleaned: a link's address is judged again when it is clicked.

    const click = (id: string) => {
      const event = new MouseEvent("click", { bubbles: true, cancelable: true });
      root.querySelector(`#${id}`)?.dispatchEvent(event);
      return event.defaultPrevented;
    };
    expect(["web", "mail", "inside", "script", "file"].map(click)).toEqual([true, true, true, true, true]);
    await vi.waitFor(() =>
      expect(fake.desktop.opened).toEqual([
        { how: "url", target: "https://example.com/a" },
        { how: "url", target: "mailto:someone@example.com" },
      ]),
    );
    expect(scrolled).toHaveBeenCalledTimes(1);

    stop();
    expect(click("web")).toBe(false);
  });
});
