import { act } from "react";
import { render as mount } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { CLOUD_API_BASE, useSettingsStore, type ModelRef, type ProviderModel } from "../../settings";
import { settle, storedSettings, type FakeSecretStore } from "../../settings/testing";
import { LISTING_UNSUPPORTED_ERROR, type ConnectionTestResult, type ModelListResult } from "../../llm/providerChecks";
import { useAuthStore, type AccountSignIn } from "../../settings/account";
import { ModelsPanel } from "./ModelsPanel";
import {
  byTestId as $,
  allByTestId as all,
  click,
  flush,
  pressEnter,
  setUpSettingsTest,
  tearDownSettingsTest,
  typeInto as type,
} from "./testing";

let secrets: FakeSecretStore;
const store = () => useSettingsStore.getState();
const model = (id: string, label = id.toUpperCase()): ProviderModel => ({ id, label, capabilities: [] });
const gatewayModels = () => store().providers.find((p) => p.id === "tarvolen")!.models.map((m) => m.id);


const fetchModels = vi.hoisted(() => vi.fn<(...args: unknown[]) => Promise<ModelListResult>>());
const testConnection = vi.hoisted(() => vi.fn<(...args: unknown[]) => Promise<ConnectionTestResult>>());
vi.mock("../../llm/providerChecks", async (importOriginal) => ({
  ...(await importOriginal<object>()),
  fetchProviderModels: (...args: unknown[]) => fetchModels(...args),
  testProviderConnection: (...args: unknown[]) => testConnection(...args),
}));

function signIn(state: Partial<AccountSignIn> = {}) {
  useAuthStore.setState({ accessToken: " tok-123 ", status: "authenticated", ...state } as Parameters<typeof useAuthStore.setState>[0]);
}

const render = () => act(async () => void mount(<ModelsPanel />));

beforeEach(() => {
  secrets = setUpSettingsTest();
  fetchModels.mockReset();
  testConnection.mockReset();
});
afterEach(() => tearDownSettingsTest(secrets));

describe("cloud models", () => {
  it.each<[string, Partial<AccountSignIn> | null]>([
    ["nobody signed in", null],
    ["a blank token", { accessToken: "  " }],
    ["a session not accepted", { status: "error" }],
  ])("with %s: both sections ask to sign in, cannot refresh, and lead to the account tab", async (_case, account) => {
    if (account) signIn(account);
    await render();
    for (const kind of ["chat", "image"]) {
      expect($(`cloud-${kind}-signin`)!.textContent).toContain("Sign in to load Tarvolen cloud models");
      expect(($(`cloud-${kind}-refresh`) as HTMLButtonElement).disabled).toBe(true);
    }
    await click($("cloud-image-signin")!.querySelector("button")!);
    expect(store().activeSystemTab).toBe("account");
  });

  it("refreshes the chat models with the account's token and moves off an active model that is gone", async () => {
    signIn();
    let answer!: (result: ModelListResult) => void;
    fetchModels.mockReturnValueOnce(new Promise((resolve) => (answer = resolve)));
    await render();
    expect($("cloud-chat-empty")).toBeNull(); // the built-in gateway model is listed
    await click($("cloud-chat-refresh")!);
    expect($("cloud-chat-refresh")!.textContent).toBe("Refreshing...");
    expect(($("cloud-chat-refresh") as HTMLButtonElement).disabled).toBe(true);
    expect(($("cloud-image-refresh") as HTMLButtonElement).disabled).toBe(false);
    expect(fetchModels).toHaveBeenCalledWith(CLOUD_API_BASE, "tok-123", "openai-compatible", { kind: "chat" });

    await act(async () => answer({ success: true, models: [model("tv-pro", "Tarvolen Pro"), model("tv-lite", "")] }));
    expect(gatewayModels()).toEqual(["tv-pro", "tv-lite"]);
    expect(store().activeModel).toEqual({ providerId: "tarvolen", modelId: "tv-pro" });
    const cards = all("cloud-chat-model");
    expect(cards.map((c) => c.textContent)).toEqual(["Tarvolen ProSelectedModel ID: tv-pro", "tv-liteModel ID: tv-lite"]);

    await click(cards[1]);
    expect(store().activeModel).toEqual({ providerId: "tarvolen", modelId: "tv-lite" });
    expect(store().recentModels[0]).toEqual({ providerId: "tarvolen", modelId: "tv-lite" });
    expect(all("cloud-chat-model")[1].getAttribute("aria-pressed")).toBe("true");
  });

  it("keeps an active model of another provider, and marks no chat card", async () => {
    signIn();
    const other: ModelRef = { providerId: "deepseek", modelId: "deepseek-chat" };
    useSettingsStore.setState({ activeModel: other });
    fetchModels.mockResolvedValueOnce({ success: true, models: [model("tv-pro")] });
    await render();
    await click($("cloud-chat-refresh")!);
    await flush();
    expect(gatewayModels()).toEqual(["tv-pro"]);
    expect(store().activeModel).toEqual(other);
    expect(all("cloud-chat-model").map((c) => c.getAttribute("aria-pressed"))).toEqual(["false"]);
  });

  it.each<[string, () => void, string]>([
    ["an empty list", () => fetchModels.mockResolvedValueOnce({ success: true, models: [] }), "Failed to refresh cloud models"],
    ["a failure without text", () => fetchModels.mockResolvedValueOnce({ success: false, models: [], error: "" }), "Failed to refresh cloud models"],
    ["a failure with text", () => fetchModels.mockResolvedValueOnce({ success: false, models: [], error: "HTTP 500" }), "HTTP 500"],
    ["a thrown error", () => fetchModels.mockRejectedValueOnce(new Error("network down")), "network down"],
    [
      "an unreachable gateway",
      () => fetchModels.mockResolvedValueOnce({ success: false, models: [], error: "TypeError: error sending request for url (https://x/v1/models): Could not resolve host: x", cause: "no-network" }),
      "Couldn't reach Tarvolen AI: its server's name could not be looked up. Check your network connection and the address.",
    ],
  ])("after %s the chat section says why and nothing changes", async (_case, arrange, text) => {
    signIn();
    arrange();
    await render();
    await click($("cloud-chat-refresh")!);
    await flush();
    expect($("cloud-chat-error")!.textContent).toBe(text);
    expect($("cloud-image-error")).toBeNull();
    expect(gatewayModels()).toEqual(["tarvolen-chat"]);
    expect(store().activeModel).toEqual({ providerId: "tarvolen", modelId: "tarvolen-chat" });
    expect(($("cloud-chat-refresh") as HTMLButtonElement).disabled).toBe(false);

    // The next attempt starts without the old error.
    fetchModels.mockResolvedValueOnce({ success: true, models: [model("tv-pro")] });
    await click($("cloud-chat-refresh")!);
    await flush();
    expect($("cloud-chat-error")).toBeNull();
  });

  it("refreshes the image models, selecting the first when the chosen one is gone, and shows the fallback in its own section", async () => {
    signIn();
    useSettingsStore.setState({ tarvolenImageModels: [model("img-old")], selectedTarvolenImageModelId: "img-old" });
    fetchModels.mockResolvedValueOnce({ success: true, models: [model("img-a"), model("img-b")] });
    await render();
    await click($("cloud-image-refresh")!);
    await flush();
    expect(fetchModels).toHaveBeenCalledWith(CLOUD_API_BASE, "tok-123", "openai-compatible", { kind: "image", filterOpenAIUtilityModels: false });
    expect(store().tarvolenImageModels.map((m) => m.id)).toEqual(["img-a", "img-b"]);
    expect(store().selectedTarvolenImageModelId).toBe("img-a");

    await click(all("cloud-image-model")[1]);
    expect(store().selectedTarvolenImageModelId).toBe("img-b");

    fetchModels.mockResolvedValueOnce({ success: true, models: [] });
    await click($("cloud-image-refresh")!);
    await flush();
    expect($("cloud-image-error")!.textContent).toBe("Failed to refresh image models");
    expect(store().tarvolenImageModels.map((m) => m.id)).toEqual(["img-a", "img-b"]);
  });

  it("says when no image model is loaded yet", async () => {
    signIn();
    await render();
    expect($("cloud-image-empty")!.textContent).toBe(
      "No image models loadedRefresh after an administrator enables public image models.",
    );
  });
});

describe("other providers", () => {
  const card = (id: string) => document.querySelector<HTMLElement>(`[data-testid="provider-card"][data-provider-id="${id}"]`)!;

  async function openAddMenu() {
    const trigger = document.querySelector<HTMLElement>('[data-testid="providers-section"] button[aria-label="Add service"]')!;
    await act(async () => {
      trigger.dispatchEvent(new PointerEvent("pointerdown", { bubbles: true, button: 0 }));
    });
    return [...document.querySelectorAll<HTMLElement>('[role="menuitemradio"]')];
  }

  it("adds a built-in service from the menu and counts it as enabled", async () => {
    await render();
    expect($("providers-empty")).not.toBeNull();
    expect($("models-enabled-count")).toBeNull();
    const items = await openAddMenu();
    await click(items.find((item) => item.textContent === "OpenAI")!);
    expect(store().providers.find((p) => p.id === "openai")).toMatchObject({ enabled: true, userAdded: true });
    expect(card("openai")).not.toBeNull();
    expect($("models-enabled-count")!.textContent).toBe("1 enabled");
  });

  it("stores an entered key in the secret store only, never shows it again, and removes it", async () => {
    store().updateProvider("openai", { enabled: true, userAdded: true });
    await render();
    const input = $("provider-key-input", card("openai")) as HTMLInputElement;
    expect(input.type).toBe("password");
    expect($("provider-key-status", card("openai"))!.textContent).toBe("Not configured");

    await act(async () => type(input, "  sk-live-0123456789  "));
    await click($("provider-key-save", card("openai"))!);
    await act(async () => settle());
    expect(secrets.entries.get("provider:openai")).toBe("sk-live-0123456789");
    expect(store().providers.find((p) => p.id === "openai")!.apiKey).toBe("sk-live-0123456789");
    expect(input.value).toBe("");
    expect($("provider-key-status", card("openai"))!.textContent).toBe("Configured");
    expect(document.body.innerHTML).not.toContain("sk-live");
    expect(JSON.stringify(storedSettings())).not.toContain("sk-live");

    await click($("provider-key-remove", card("openai"))!);
    await act(async () => settle());
    expect(secrets.entries.has("provider:openai")).toBe(false);
    expect($("provider-key-status", card("openai"))!.textContent).toBe("Not configured");
  });

  it("chooses a model of a service and adds one by hand", async () => {
    store().updateProvider("deepseek", { enabled: true, userAdded: true });
    await render();
    await click(all("provider-model", card("deepseek")).find((c) => c.dataset.modelId === "deepseek-reasoner")!);
    expect(store().activeModel).toEqual({ providerId: "deepseek", modelId: "deepseek-reasoner" });

    const add = $("provider-model-add", card("deepseek")) as HTMLInputElement;
    for (const id of [" deepseek-v4 ", "deepseek-chat", "  "]) {
      await act(async () => type(add, id));
      await pressEnter(add);
    }
    expect(store().providers.find((p) => p.id === "deepseek")!.models.map((m) => m.id)).toEqual([
      "deepseek-chat",
      "deepseek-reasoner",
      "deepseek-v4",
    ]);
    // Only the one added by hand can be taken out again.
    expect(all("provider-model-remove", card("deepseek"))).toHaveLength(1);
  });

  it("deletes a custom service together with its key", async () => {
    const id = store().addProvider({
      source: "custom",
      name: "Home lab",
      enabled: true,
      apiFormat: "openai-compatible",
      baseUrl: "http://10.0.0.2:8000/v1",
      apiKey: "lab-key",
      models: [model("lab-1")],
      userAdded: true,
    });
    await act(async () => settle());
    expect(secrets.entries.get(`provider:${id}`)).toBe("lab-key");
    await render();
    await click($("provider-delete", card(id))!);
    await click($("confirm-dialog-confirm")!);
    await act(async () => settle());
    expect(store().providers.some((p) => p.id === id)).toBe(false);
    expect(secrets.entries.has(`provider:${id}`)).toBe(false);
  });

  it.each([
    ["localhost:8080/v1", false],
    ["127.0.0.1:11434", false],
    ["ftp://files.example.com/v1", false],
    ["http://", false],
    ["http://127.0.0.1:8080/v1", true],
    ["https://api.example.com", true],
    ["", true],
  ])("a base address %j is kept: %s", async (typed, kept) => {
    store().updateProvider("openai", { enabled: true, userAdded: true, baseUrl: "https://before.example.com/v1" });
    await render();
    const field = $("provider-base-url", card("openai")) as HTMLInputElement;
    await act(async () => type(field, typed));
    await pressEnter(field);
    expect(store().providers.find((p) => p.id === "openai")!.baseUrl).toBe(kept ? typed : "https://before.example.com/v1");
    expect($("provider-base-url-error", card("openai"))?.textContent ?? null).toBe(
      kept ? null : "Enter an address that starts with http:// or https://",
    );
  });

  it("tests the connection and lists the service's models from its card, never dropping a model it has", async () => {
    store().updateProvider("deepseek", { enabled: true, userAdded: true, apiKey: "sk-ds" });
    await render();
    testConnection.mockResolvedValueOnce({ success: true, latencyMs: 42 });
    await click($("provider-test", card("deepseek"))!);
    await flush();
    expect(testConnection.mock.calls[0]![0]).toMatchObject({ id: "deepseek", apiKey: "sk-ds" });
    expect($("provider-check-result", card("deepseek"))!.textContent).toBe("Connected, latency 42ms");

    // A server's error comes back whole; the card shows a screenful of it.
    testConnection.mockResolvedValueOnce({ success: false, latencyMs: 3, error: `url not allowed on the configured scope: ${"x".repeat(200_000)}` });
    await click($("provider-test", card("deepseek"))!);
    await flush();
    const failed = $("provider-check-result", card("deepseek"))!;
    expect(failed.dataset.ok).toBe("false");
    expect(failed.textContent!.startsWith("Connection failed: url not allowed on the configured scope: xxx")).toBe(true);
    expect(failed.textContent!.length).toBeLessThan(400);

    // Without a model nothing was sent: the card says what to do, not that the connection failed.
    testConnection.mockResolvedValueOnce({ success: false, latencyMs: 0, error: "No model available for testing" });
    await click($("provider-test", card("deepseek"))!);
    await flush();
    expect($("provider-check-result", card("deepseek"))!.textContent).toBe(
      "Not checked: add a model to this provider first, the check asks it one short question.",
    );

    fetchModels.mockResolvedValueOnce({ success: true, models: [model("deepseek-chat"), model("deepseek-v4")] });
    await click($("provider-fetch-models", card("deepseek"))!);
    await flush();
    expect(fetchModels).toHaveBeenLastCalledWith(expect.any(String), "sk-ds", "openai-compatible");
    expect($("provider-check-result", card("deepseek"))!.textContent).toBe("Found 2 models");
    expect(store().providers.find((p) => p.id === "deepseek")!.models.map((m) => m.id)).toEqual([
      "deepseek-chat",
      "deepseek-reasoner",
      "deepseek-v4",
    ]);

    fetchModels.mockResolvedValueOnce({ success: false, models: [], error: "HTTP 500" });
    await click($("provider-fetch-models", card("deepseek"))!);
    await flush();
    expect($("provider-check-result", card("deepseek"))!.textContent).toBe("Failed to fetch models: HTTP 500");
  });

  it("names the service and the cause of a failed check, with the raw words under Details, in both languages", async () => {
    store().updateProvider("openai", { enabled: true, userAdded: true, apiKey: "sk-oa" });
    await render();
    const line = () => $("provider-check-result", card("openai"))!.textContent;
    testConnection.mockResolvedValueOnce({ success: false, latencyMs: 3, error: "Unauthorized", errorCode: "authentication", statusCode: 401, cause: "wrong-key" });
    await click($("provider-test", card("openai"))!);
    await flush();
    expect(line()).toBe("OpenAI didn't accept the API key. Check the key in its settings.");
    await click($("provider-check-details", card("openai"))!);
    expect($("provider-check-details-text", card("openai"))!.textContent).toBe("Unauthorized");

    const raw = "error sending request for url (https://api.openai.com/models): Could not resolve host: api.openai.com";
    fetchModels.mockResolvedValueOnce({ success: false, models: [], error: raw, cause: "no-network" });
    await click($("provider-fetch-models", card("openai"))!);
    await flush();
    expect(line()).toBe("Couldn't reach OpenAI: its server's name could not be looked up. Check your network connection and the address.");
    expect(line()).not.toContain("error sending request");

    // A service without a model list says so in the interface's language.
    fetchModels.mockResolvedValueOnce({ success: false, models: [], error: LISTING_UNSUPPORTED_ERROR });
    await click($("provider-fetch-models", card("openai"))!);
    await flush();
    expect(line()).toBe("OpenAI doesn't list its models. Add the model ID by hand.");

    await act(async () => store().setLanguage("zh-CN"));
    fetchModels.mockResolvedValueOnce({ success: false, models: [], error: "HTTP 429", cause: "rate-limited" });
    await click($("provider-fetch-models", card("openai"))!);
    await flush();
    expect(line()).toBe("OpenAI 当前限制了请求频率（请求过多）。");
  });
});
