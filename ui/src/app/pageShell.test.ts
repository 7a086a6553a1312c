import { afterEach, beforeEach, describe, expect, it } from "vitest";
import indexHtml from "../../index.html?raw";

type ShellWindow = Window & { __tarvolenRootMounted?: boolean };

/** Puts the page's body in the document and runs its inline (non-module) scripts. */
function loadShell(): void {
  const page = new DOMParser().parseFromString(indexHtml, "text/html");
  document.body.innerHTML = page.body.innerHTML;
  for (const script of page.querySelectorAll("script:not([src])")) {
    new Function(script.textContent ?? "")();
  }
}

function raise(init: ErrorEventInit): void {
  window.dispatchEvent(new ErrorEvent("error", init));
}

const byId = (id: string) => document.getElementById(id)!;

describe("index.html start-up shell", () => {
  let listeners: EventListener[];
  const realAdd = window.addEventListener.bind(window);

  beforeEach(() => {
    // Keep track of the shell's listeners so each test starts clean.
    listeners = [];
    window.addEventListener = ((type: string, listener: EventListener, options?: AddEventListenerOptions) => {
      if (type === "error") listeners.push(listener);
      realAdd(type, listener, options);
    }) as typeof window.addEventListener;
    loadShell();
  });
  afterEach(() => {
    window.addEventListener = realAdd;
    for (const l of listeners) window.removeEventListener("error", l);
    document.body.innerHTML = "";
    delete (window as ShellWindow).__tarvolenRootMounted;
    delete (window as { __TARVOLEN__?: unknown }).__TARVOLEN__;
    delete document.documentElement.dataset.platform;
  });

  it("names the host's platform on the root element, and leaves a page without the host unmarked", () => {
    expect(document.documentElement.dataset.platform).toBeUndefined();
    (window as { __TARVOLEN__?: unknown }).__TARVOLEN__ = { os: { platform: () => "linux" } };
    loadShell();
    expect(document.documentElement.dataset.platform).toBe("linux");
  });

  it("starts with the loading text, the error page hidden and the mounted flag false", () => {
    expect((window as ShellWindow).__tarvolenRootMounted).toBe(false);
    expect(byId("app-loading").textContent).toBe("塔沃AI 正在启动…");
    expect(byId("app-error").hidden).toBe(true);
    expect(byId("app-error-details").textContent).toBe("（正在获取错误详情…）");
    expect(indexHtml.match(/<style[\s>]/g)).toHaveLength(1);
    expect(indexHtml).toContain('<style nonce="__TARVOLEN_STYLE_NONCE__">');
  });

  it("shows the error page with the error's details while the root is not mounted", () => {
    const error = new Error("store migration exploded");
    raise({ error, message: error.message });

    expect(byId("app-loading").hidden).toBe(true);
    expect(byId("app-error").hidden).toBe(false);
    expect(byId("app-error").querySelector("h1")?.textContent).toBe("塔沃AI 启动失败");
    const details = byId("app-error-details").textContent ?? "";
    expect(details).toContain("store migration exploded");
    expect(details).toContain(error.stack?.split("\n")[1]?.trim() ?? "");
  });

  it("without an error object, shows the message with its source and line", () => {
    raise({ message: "Script error.", filename: "/assets/main-abc.js", lineno: 12 });
    expect(byId("app-error-details").textContent).toBe("Script error. (/assets/main-abc.js:12)");
  });

  it("does nothing once the root view is mounted", () => {
    (window as ShellWindow).__tarvolenRootMounted = true;
    raise({ error: new Error("late"), message: "late" });

    expect(byId("app-error").hidden).toBe(true);
    expect(byId("app-loading").hidden).toBe(false);
    expect(byId("app-error-details").textContent).toBe("（正在获取错误详情…）");
  });
});
