import { act } from "react";
import { render } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { SETTINGS_STORAGE_KEY, setLocaleSetting, useSettingsStore } from "../../settings";
import type { FakeSecretStore } from "../../settings/testing";
import { WebSearchPanel } from "./WebSearchPanel";
import { byTestId as $, click, flush, pressEnter, setUpSettingsTest, tearDownSettingsTest, typeInto } from "./testing";

const searchFetch = vi.hoisted(() => vi.fn<(url: string, init?: RequestInit) => Promise<Response>>());
vi.mock("../../base/backendFetch", async (importOriginal) => ({
  ...(await importOriginal<typeof import("../../base/backendFetch")>()),
  getBackendFetch: async () => searchFetch,
}));

let secrets: FakeSecretStore;
beforeEach(() => {
  secrets = setUpSettingsTest();
  searchFetch.mockReset();
});
afterEach(() => tearDownSettingsTest(secrets));

const aux = () => useSettingsStore.getState().auxiliaryServices;
const text = (id: string) => $(id)?.textContent ?? null;
const mount = () => act(async () => void render(<WebSearchPanel />));
const json = (body: unknown, status = 200) => new Response(JSON.stringify(body), { status, headers: { "Content-Type": "application/json" } });

async function typeAndEnter(id: string, value: string) {
  const field = $(id) as HTMLInputElement;
  await act(async () => typeInto(field, value));
  await pressEnter(field);
}

describe("the search service", () => {
  it("keeps the chosen service, its key in the secret store and the SearXNG address", async () => {
    await mount();
    // Unset, the service is Brave, and it needs its key before it can be checked.
    expect($("web-search-provider")!.querySelector('[aria-checked="true"]')!.textContent).toBe("Brave Search");
    await click($("web-search-check")!);
    await flush();
    expect(text("web-search-check-result")).toBe("Not checked: save the Brave Search API Key first.");
    expect(searchFetch).not.toHaveBeenCalled();

    await click($("web-search-provider")!.querySelector<HTMLElement>('[data-value="tavily"]')!);
    await typeAndEnter("web-search-key-input", " tv-key ");
    await flush();
    expect(aux().webSearch).toEqual({ provider: "tavily", apiKey: "tv-key", baseUrl: "" });
    expect(secrets.entries.get("aux:webSearch")).toBe("tv-key");
    expect(text("web-search-key-status")).toBe("Configured");
    const persisted = localStorage.getItem(SETTINGS_STORAGE_KEY) ?? "";
    expect(persisted).toContain("tavily");
    expect(persisted).not.toContain("tv-key");

    await click($("web-search-provider")!.querySelector<HTMLElement>('[data-value="searxng"]')!);
    expect($("web-search-key-input")).toBeNull();
    await typeAndEnter("web-search-base-url", "ftp://search.local");
    expect(text("web-search-base-url-error")).toBe("Enter an address that starts with http:// or https://");
    expect(aux().webSearch?.baseUrl).toBe("");
    await typeAndEnter("web-search-base-url", "http://127.0.0.1:8888");
    expect(aux().webSearch).toMatchObject({ provider: "searxng", baseUrl: "http://127.0.0.1:8888" });
  });

  it("runs one real search and says what came back", async () => {
    useSettingsStore.getState().setAuxiliaryWebSearch({ provider: "searxng", baseUrl: "http://127.0.0.1:8888/" });
    await mount();

    searchFetch.mockResolvedValueOnce(json({ results: [{ title: "A", url: "https://a.example/", content: "a" }] }));
    await click($("web-search-check")!);
    await flush();
    expect(searchFetch.mock.calls[0]![0]).toBe("http://127.0.0.1:8888/search?q=Tarvolen+AI&format=json&pageno=1");
    expect(text("web-search-check-result")).toBe('SearXNG answered: 1 result for "Tarvolen AI"');
    expect($("web-search-check-result")!.dataset.ok).toBe("true");

    // An answer without results is no success.
    searchFetch.mockResolvedValueOnce(json({ results: [] }));
    await click($("web-search-check")!);
    await flush();
    expect(text("web-search-check-result")).toBe('SearXNG answered, but found nothing for "Tarvolen AI".');
    expect($("web-search-check-result")!.dataset.ok).toBe("false");

    // A SearXNG without the JSON format answers 403: a refusal, not a key (it has none).
    searchFetch.mockResolvedValueOnce(new Response("Forbidden", { status: 403 }));
    await click($("web-search-check")!);
    await flush();
    expect(text("web-search-check-result")).toBe("SearXNG refused the request. Check its settings.");
    await click($("web-search-check-details")!);
    expect(text("web-search-check-details-text")).toBe("SearXNG error: 403 Forbidden");

    searchFetch.mockRejectedValueOnce(new Error("error sending request for url (http://127.0.0.1:8888/search): Failed to connect to 127.0.0.1 port 8888: Connection refused"));
    await act(async () => setLocaleSetting("zh-CN"));
    await click($("web-search-check")!);
    await flush();
    expect(text("web-search-check-result")).toBe("无法连接到 SearXNG。请确认服务已启动、地址填写正确。");
  });

  it("names a refused key of a keyed service", async () => {
    useSettingsStore.getState().setAuxiliaryWebSearch({ provider: "brave", apiKey: "bad" });
    await mount();
    searchFetch.mockResolvedValueOnce(new Response('{"error":"invalid token"}', { status: 401 }));
    await click($("web-search-check")!);
    await flush();
    expect(text("web-search-check-result")).toBe("Brave Search didn't accept the API key. Check the key in its settings.");
  });
});

describe("the image service", () => {
  it("keeps its key in the secret store, its address and its model", async () => {
    await mount();
    expect(($("image-gen-model") as HTMLInputElement).placeholder).toBe("dall-e-3");
    await typeAndEnter("image-gen-key-input", "sk-img");
    await typeAndEnter("image-gen-base-url", "https://images.example.com");
    await typeAndEnter("image-gen-model", " gpt-image-1 ");
    await flush();
    expect(aux().imageGen).toEqual({ apiKey: "sk-img", baseUrl: "https://images.example.com", model: "gpt-image-1" });
    expect(secrets.entries.get("aux:imageGen")).toBe("sk-img");

    await click($("image-gen-key-remove")!);
    await flush();
    expect(secrets.entries.has("aux:imageGen")).toBe(false);
    expect(aux().imageGen).toMatchObject({ apiKey: "", model: "gpt-image-1" });
  });
});
