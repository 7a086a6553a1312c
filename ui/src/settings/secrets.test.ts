import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { useAuthStore } from "./account/authStore";
import { bootstrapSecrets } from "./secrets";
import { onSecretMigrationFailed, type SecretMigrationFailure } from "./secretsClient";
import { useSettingsStore } from "./settingsStore";
import { installFakeSecretStore, loadSettingsFrom, settle, storedSettings, type FakeSecretStore } from "./testing";

let secrets: FakeSecretStore;
let failures: SecretMigrationFailure[];
let unsubscribe: () => void;

beforeEach(() => {
  secrets = installFakeSecretStore();
  failures = [];
  unsubscribe = onSecretMigrationFailed((f) => failures.push(f));
  vi.spyOn(console, "log").mockImplementation(() => {});
  vi.spyOn(console, "warn").mockImplementation(() => {});
});
afterEach(() => {
  unsubscribe();
  secrets.fake.uninstall();
  useAuthStore.setState(useAuthStore.getInitialState(), true);
  localStorage.clear();
});

const state = () => useSettingsStore.getState();
const keyOf = (id: string) => state().providers.find((p) => p.id === id)?.apiKey;
const storedKeyOf = (id: string) =>
  (storedSettings().state.providers as { id: string; apiKey: string }[]).find((p) => p.id === id)?.apiKey;

/** A record of version 16 (before keys moved to the secret store) holding a DeepSeek key in clear. */
const legacyRecord = () => ({
  state: {
    providers: [
      {
        id: "deepseek",
        source: "builtin",
        name: "DeepSeek",
        enabled: true,
        apiFormat: "openai-compatible",
        baseUrl: "https://api.deepseek.com",
        apiKey: " sk-legacy ",
        models: [{ id: "deepseek-chat", label: "DeepSeek" }],
        status: "unchecked",
        sortOrder: 0,
      },
    ],
    activeModel: { providerId: "deepseek", modelId: "deepseek-chat" },
    auxiliaryServices: { webSearch: { provider: "brave", apiKey: "ws-legacy", baseUrl: "" } },
  },
  version: 16,
});

describe("bootstrapSecrets", () => {
  it("moves a key kept in clear into the secret store and blanks it in local storage", async () => {
    await loadSettingsFrom(legacyRecord());
    expect(keyOf("deepseek")).toBe("sk-legacy");

    await bootstrapSecrets();

    expect(secrets.entries.get("provider:deepseek")).toBe("sk-legacy");
    expect(secrets.entries.get("aux:webSearch")).toBe("ws-legacy");
    expect(console.log).toHaveBeenCalledWith("[secrets] migrated 2 legacy plaintext key(s) to encrypted store");
    expect(keyOf("deepseek")).toBe("sk-legacy");
    expect(storedKeyOf("deepseek")).toBe("");
    expect(JSON.stringify(storedSettings())).not.toContain("legacy");
    expect(failures).toEqual([]);
  });

  it("uses the key the store already holds and writes nothing", async () => {
    secrets.entries.set("provider:deepseek", "sk-stored");
    secrets.entries.set("aux:webSearch", "ws-stored");
    await loadSettingsFrom(legacyRecord());

    await bootstrapSecrets();

    expect(secrets.fake.callsTo("secret_set")).toEqual([]);
    expect(keyOf("deepseek")).toBe("sk-stored");
    expect(state().auxiliaryServices.webSearch?.apiKey).toBe("ws-stored");
    expect(storedKeyOf("deepseek")).toBe("");
  });

  it("keeps a key it could not move where it was, tells the user, and moves it at the next start", async () => {
    await loadSettingsFrom(legacyRecord());
    secrets.fake.fail("secret_set", "io error: read-only file system");

    await bootstrapSecrets();

    expect(failures).toEqual([{ keys: ["provider:deepseek", "aux:webSearch"], error: "io error: read-only file system" }]);
    expect(keyOf("deepseek")).toBe("sk-legacy");
    // Saved again by later changes, the key is still there for the next start.
    state().toggleSidebar();
    expect(storedKeyOf("deepseek")).toBe("sk-legacy");
    expect(storedSettings().state.auxiliaryServices).toEqual({ webSearch: { provider: "brave", apiKey: "ws-legacy", baseUrl: "" } });

    secrets.fake.handle("secret_set", (args) => {
      secrets.entries.set(String(args.key), String(args.value));
      return null;
    });
    await loadSettingsFrom(storedSettings());
    await bootstrapSecrets();
    expect(secrets.entries.get("provider:deepseek")).toBe("sk-legacy");
    expect(storedKeyOf("deepseek")).toBe("");
  });

  it("a failed read changes nothing, keeps the keys in memory and where they were stored", async () => {
    await loadSettingsFrom(legacyRecord());
    secrets.fake.handle("secret_get", (args) => {
      if (args.key === "aux:imageGen") throw "backend error: machine uid: no such file";
      return null;
    });

    await expect(bootstrapSecrets()).resolves.toBeUndefined();

    expect(console.warn).toHaveBeenCalledWith(
      "[secrets] bootstrap read failed, staying in plaintext-fallback mode:",
      "aux:imageGen",
      "backend error: machine uid: no such file",
    );
    expect(secrets.fake.callsTo("secret_set")).toEqual([]);
    expect(keyOf("deepseek")).toBe("sk-legacy");
    state().toggleSidebar();
    expect(storedKeyOf("deepseek")).toBe("sk-legacy");
    expect(failures.map((f) => f.keys)).toEqual([["provider:deepseek", "aux:webSearch"]]);
  });

  it("records the names the store could not decrypt, with one warning", async () => {
    await loadSettingsFrom(null);
    secrets.failedKeys = ["provider:openai", "aux:imageGen"];

    await bootstrapSecrets();

    expect(state().failedSecretKeys).toEqual(["provider:openai", "aux:imageGen"]);
    expect(console.warn).toHaveBeenCalledTimes(1);
    expect(console.warn).toHaveBeenCalledWith("[secrets] decrypt failed for keys:", ["provider:openai", "aux:imageGen"]);
  });

  it("goes on with an empty list when the failed names cannot be asked for", async () => {
    secrets.entries.set("provider:openai", "sk-o");
    await loadSettingsFrom(null);
    secrets.fake.fail("secret_failed_keys", "poisoned");

    await bootstrapSecrets();

    expect(console.warn).toHaveBeenCalledWith("[secrets] listFailedSecrets failed:", "poisoned");
    expect(state().failedSecretKeys).toEqual([]);
    expect(keyOf("openai")).toBe("sk-o");
  });

  it("applies a stored auxiliary key only to settings that exist", async () => {
    secrets.entries.set("aux:webSearch", "ws-stored");
    await loadSettingsFrom(null);
    await bootstrapSecrets();
    expect(state().auxiliaryServices).toEqual({});
  });

  it("keeps changes made while it ran, except the keys it sets", async () => {
    secrets.entries.set("provider:openai", "sk-o");
    await loadSettingsFrom(null);
    const running = bootstrapSecrets();
    state().setUserNickname("Li");
    state().updateProvider("openai", { enabled: true });
    await running;
    expect(state().userNickname).toBe("Li");
    expect(state().providers.find((p) => p.id === "openai")).toMatchObject({ enabled: true, apiKey: "sk-o" });
  });
});

describe("clearAllStoredKeys", () => {
  beforeEach(async () => {
    secrets.entries.set("provider:openai", "sk-o");
    secrets.entries.set("im-channel:feishu-1", "app-secret");
    await loadSettingsFrom(null);
    state().setAuxiliaryWebSearch({ provider: "bing", apiKey: "ws" });
    await bootstrapSecrets();
    await settle();
  });

  it("empties the secret store, every key in the record, and signs the account out", async () => {
    const logout = vi.fn(async () => {});
    useAuthStore.setState({ accessToken: "t", logout });
    secrets.failedKeys = ["provider:x"];
    state().setAuxiliaryImageGen({ model: "m", apiKey: "ig" });

    await state().clearAllStoredKeys();

    const cleared = secrets.fake.callsTo("secret_clear_all")[0]?.knownKeys as string[];
    expect(cleared.slice(0, 2)).toEqual(["provider:tarvolen", "provider:volcengine"]);
    expect(cleared.slice(-3)).toEqual(["aux:webSearch", "aux:imageGen", "tarvolen:accessToken"]);
    expect(secrets.entries.size).toBe(0);
    expect(state().providers.every((p) => p.apiKey === "")).toBe(true);
    expect(state().auxiliaryServices).toEqual({
      webSearch: { provider: "bing", apiKey: "", baseUrl: "" },
      imageGen: { model: "m", apiKey: "", baseUrl: "" },
    });
    expect(state().failedSecretKeys).toEqual([]);
    expect(logout).toHaveBeenCalledTimes(1);
  });

  it("empties the record even when the store fails, and logs both failures", async () => {
    secrets.fake.fail("secret_clear_all", "io error: busy");
    useAuthStore.setState({ accessToken: "t", logout: () => Promise.reject("network down") });

    await state().clearAllStoredKeys();
    await settle();

    expect(keyOf("openai")).toBe("");
    expect(console.warn).toHaveBeenCalledWith("[secrets] clearAll backend failed:", "io error: busy");
    expect(console.warn).toHaveBeenCalledWith("[secrets] tarvolen logout during clearAll failed:", "network down");
  });
});
