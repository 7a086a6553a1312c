import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { SECRET_KEYS } from "../secretsClient";
import { installFakeSecretStore, type FakeSecretStore } from "../testing";
import { AUTH_STORAGE_KEY, ORDER_POLL_INTERVAL_MS, cloudLogout, isQuotaExhausted, isSignedIn, useAuthStore } from "./authStore";
import { TarvolenApiError, cloudRequest } from "./client";
import { fakeCloud, resetAuthStore, type FakeCloud } from "./testing";

const TOKEN = "tok-secret-123";
const TOKEN_KEY = SECRET_KEYS.tarvolenAccessToken;

let secrets: FakeSecretStore;
let cloud: FakeCloud;
const auth = () => useAuthStore.getState();
const stored = () => localStorage.getItem(AUTH_STORAGE_KEY) ?? "";

const ME = { data: { id: "u1", nickname: "Ann", phone: "13800000000" } };
const QUOTA = { remaining: 500, unit: "tokens" };

/** Signs in through a stored token whose account loads. */
async function signedIn(): Promise<void> {
  secrets.entries.set(TOKEN_KEY, TOKEN);
  cloud.on("GET /account/me", { body: ME }).on("GET /account/quota", { body: QUOTA });
  await auth().bootstrap();
  expect(auth().status).toBe("authenticated");
}

beforeEach(() => {
  localStorage.clear();
  secrets = installFakeSecretStore();
  cloud = fakeCloud(secrets.fake);
  resetAuthStore();
});

afterEach(() => {
  vi.useRealTimers();
  secrets.fake.uninstall();
  localStorage.clear();
});

describe("signing in", () => {
  it("accepts a wrapped snake_case answer, keeps the token out of local storage and loads what the answer lacked", async () => {
    cloud
      .on("POST /auth/login", { body: { data: { access_token: TOKEN, user: { user_id: "u7", display_name: "Lin" } } } })
      .on("GET /account/me", { body: { user_id: "u7", display_name: "Lin", membership: "pro" } })
      .on("GET /account/quota", { body: { data: { balance: 0 } } });

    await auth().login("13800000000", "password1");

    const [login, ...rest] = cloud.calls();
    expect(login).toMatchObject({ body: { phone: "13800000000", password: "password1" }, authorization: undefined, contentType: "application/json" });
    expect(rest.map((c) => [c.method, c.path, c.authorization])).toEqual([
      ["GET", "/account/me", `Bearer ${TOKEN}`],
      ["GET", "/account/quota", `Bearer ${TOKEN}`],
    ]);
    expect(auth()).toMatchObject({
      accessToken: TOKEN,
      status: "authenticated",
      lastError: null,
      user: { id: "u7", nickname: "Lin", membership: "pro" },
      quota: { remaining: 0, remainingTokens: 0 },
    });
    expect(isSignedIn()).toBe(true);
    expect(isQuotaExhausted()).toBe(true);
    expect(secrets.entries.get(TOKEN_KEY)).toBe(TOKEN);
    expect(JSON.parse(stored())).toEqual({ state: { user: auth().user, quota: auth().quota }, version: 1 });
    expect(stored()).not.toContain(TOKEN);
  });

  it("registers with an unwrapped answer that carries user and quota, without a second request", async () => {
    cloud
      .on("POST /auth/sms/send", { body: { ok: true } })
      .on("POST /auth/register", { body: { token: TOKEN, user: { id: "u2", nickname: "Bo" }, quota: { remaining_tokens: "42" } } });

    await auth().sendSMSCode("13800000000");
    await auth().register("13800000000", "123456", "password1", undefined);

    expect(cloud.calls().map((c) => [c.path, c.body])).toEqual([
      ["/auth/sms/send", { phone: "13800000000", purpose: "register" }],
      ["/auth/register", { phone: "13800000000", code: "123456", password: "password1" }],
    ]);
    expect(auth()).toMatchObject({ status: "authenticated", user: { id: "u2", nickname: "Bo" }, quota: { remaining: 42 } });
  });

  it("fails an answer without a token and stores nothing", async () => {
    cloud.on("POST /auth/login", { body: { data: { user: { id: "u1" } } } });
    const failure = await auth().login("13800000000", "password1").catch((e: unknown) => e);
    expect(failure).toBeInstanceOf(TarvolenApiError);
    expect(failure).toMatchObject({ name: "TarvolenApiError", message: "Auth response did not include an access token", statusCode: 200, code: "invalid_auth_response" });
    expect(auth()).toMatchObject({ status: "error", lastError: "Auth response did not include an access token", accessToken: "" });
    expect(secrets.entries.has(TOKEN_KEY)).toBe(false);
  });

  it("fails the sign-in when the token cannot be stored", async () => {
    cloud.on("POST /auth/login", { body: { accessToken: TOKEN, user: { id: "u1" }, quota: QUOTA } });
    secrets.fake.fail("secret_set", "keyring locked");
    await expect(auth().login("13800000000", "password1")).rejects.toBe("keyring locked");
    expect(auth()).toMatchObject({ status: "error", lastError: "keyring locked", accessToken: "" });
  });
});

describe("failed answers", () => {
  it.each<[string, number, unknown, { message: string; code?: string }]>([
    ["an error object with a type", 400, { error: { message: "Bad phone", type: "invalid_request" } }, { message: "Bad phone", code: "invalid_request" }],
    ["an error object's code before its type", 400, { error: { message: "m", code: "c", type: "t" } }, { message: "m", code: "c" }],
    ["a top-level message and code", 429, { message: "Slow down", code: "rate_limited" }, { message: "Slow down", code: "rate_limited" }],
    ["an error page", 502, "<html>Bad gateway</html>", { message: "<html>Bad gateway</html>" }],
    ["an empty body", 500, "", { message: "Internal Server Error" }],
    ["a body that echoes the token", 500, { message: `token ${TOKEN} expired` }, { message: "token [redacted] expired" }],
  ])("%s", async (_case, status, body, expected) => {
    cloud.on("GET /account/me", { status, body });
    const failure = (await cloudRequest("/account/me", { token: TOKEN }).catch((e: unknown) => e)) as TarvolenApiError;
    expect(failure).toBeInstanceOf(TarvolenApiError);
    expect({ message: failure.message, code: failure.code, statusCode: failure.statusCode }).toEqual({ code: undefined, ...expected, statusCode: status });
  });

  it("passes a network failure on with its own message", async () => {
    secrets.fake.fail("plugin:http|fetch_send", "connection refused");
    await expect(auth().sendSMSCode("13800000000")).rejects.toThrow("connection refused");
    expect(auth().lastError).toBe("connection refused");
  });
});

describe("a refused session", () => {
  it.each<[string, (s: ReturnType<typeof auth>) => Promise<unknown>, "resolves" | "rejects"]>([
    ["usage fetch", (s) => s.fetchUsage({ limit: 20 }), "resolves"],
    ["account refresh", (s) => s.refreshAccount(), "resolves"],
    ["recharge package fetch", (s) => s.fetchRechargePackages(), "resolves"],
    ["subscription order creation", (s) => s.createSubscriptionOrder("p1"), "rejects"],
    ["recharge order poll", (s) => s.pollRechargeOrder("o1"), "rejects"],
  ])("a 401/403 during the %s signs out and removes the token", async (_case, action, outcome) => {
    await signedIn();
    const refused = { status: 403, body: { error: { message: "Session expired" } } };
    for (const route of ["GET /account/usage?limit=20", "GET /account/me", "GET /account/recharge/packages", "GET /account/recharge/orders/o1"]) {
      cloud.on(route, refused);
    }
    cloud.on("POST /account/subscription/orders", { ...refused, status: 401 });

    const done = action(auth());
    if (outcome === "resolves") await expect(done).resolves.toBeUndefined();
    else await expect(done).rejects.toMatchObject({ message: "Session expired" });

    expect(auth()).toMatchObject({ status: "anonymous", accessToken: "", user: null, quota: null, lastError: "Session expired" });
    expect(secrets.entries.has(TOKEN_KEY)).toBe(false);
    expect(JSON.parse(stored()).state).toEqual({ user: null, quota: null });
  });
});

describe("start-up", () => {
  it("is signed out without a stored token, and without sending anything", async () => {
    await auth().bootstrap();
    expect(auth()).toMatchObject({ status: "anonymous", accessToken: "", lastError: null });
    expect(cloud.calls()).toEqual([]);
  });

  it("keeps the stored token when the account cannot be loaded, and is not signed in", async () => {
    secrets.entries.set(TOKEN_KEY, TOKEN);
    cloud.on("GET /account/me", { status: 500, body: { error: { message: "db down" } } }).on("GET /account/quota", { body: QUOTA });
    useAuthStore.setState({ usage: [{ id: "old" } as never], usageStatus: "ready" });
    await expect(auth().bootstrap()).resolves.toBeUndefined();
    expect(auth()).toMatchObject({ status: "error", lastError: "db down", accessToken: "", usage: [], usageStatus: "idle" });
    expect(secrets.entries.get(TOKEN_KEY)).toBe(TOKEN);
  });

  it("ends in error when the secret store cannot be read", async () => {
    secrets.fake.fail("secret_get", "store unavailable");
    await auth().bootstrap();
    expect(auth()).toMatchObject({ status: "error", lastError: "store unavailable" });
  });

  it("shows the stored user and quota before the service answers, and never restores a token", async () => {
    localStorage.setItem(
      AUTH_STORAGE_KEY,
      JSON.stringify({ state: { user: { id: "u1", nickname: "Ann" }, quota: { remaining: 3 }, accessToken: "leaked" }, version: 1 }),
    );
    await useAuthStore.persist.rehydrate();
    expect(auth()).toMatchObject({ user: { id: "u1", nickname: "Ann" }, quota: { remaining: 3, remainingTokens: 3 }, accessToken: "", status: "idle" });
  });
});

describe("signing out", () => {
  it("tells the service, removes the token and forgets the account, even when the service fails", async () => {
    await signedIn();
    const warn = vi.spyOn(console, "warn").mockImplementation(() => undefined);
    cloud.on("POST /auth/logout", { status: 500, body: { message: `no session for ${TOKEN}` } });

    await auth().logout();

    expect(cloud.callsTo("POST /auth/logout")[0].authorization).toBe(`Bearer ${TOKEN}`);
    expect(warn).toHaveBeenCalledWith("[tarvolen-auth] backend logout failed:", "no session for [redacted]");
    expect(auth()).toMatchObject({ status: "anonymous", accessToken: "", user: null, quota: null, lastError: null });
    expect(secrets.entries.has(TOKEN_KEY)).toBe(false);
  });

  it("is what clearing every stored key does to the account", async () => {
    await signedIn();
    cloud.on("POST /auth/logout", { body: {} });
    await cloudLogout();
    expect(auth().status).toBe("anonymous");
    expect(cloud.callsTo("POST /auth/logout")).toHaveLength(1);
  });
});

describe("buying", () => {
  const order = (status: string, extra: Record<string, unknown> = {}) => ({ data: { id: "o1", status, amount_cents: 990, ...extra } });

  it("puts a new order first, replacing an older entry with the same id", async () => {
    await signedIn();
    cloud
      .on("GET /account/recharge/orders?limit=20", { body: { data: [{ id: "o0" }, { id: "o1", status: "closed" }] } })
      .on("POST /account/recharge/orders", { body: order("pending", { pay_url: "https://pay.example/o1" }) });
    await auth().fetchRechargeOrders();

    const created = await auth().createRechargeOrder("pkg-1");

    expect(cloud.callsTo("POST /account/recharge/orders")[0].body).toEqual({ packageId: "pkg-1" });
    expect(created).toMatchObject({ id: "o1", status: "pending", payUrl: "https://pay.example/o1", amountCents: 990 });
    expect(auth().activeRechargeOrder).toEqual(created);
    expect(auth().rechargeOrders.map((o) => [o.id, o.status])).toEqual([["o1", "pending"], ["o0", "pending"]]);
    expect(auth().rechargeStatus).toBe("ready");
  });

  it("refuses to create an order when signed out", async () => {
    await expect(auth().createSubscriptionOrder("p")).rejects.toMatchObject({ message: "Authentication is required", statusCode: 401, code: "unauthorized" });
    expect(auth().lastSubscriptionError).toBe("Authentication is required");
    expect(cloud.calls()).toEqual([]);
  });

  it("polls every 3 s until the order is paid, then reloads the account and the orders", async () => {
    await signedIn();
    vi.useFakeTimers();
    const statuses = ["pending", "pending", "paid"];
    cloud
      .on("GET /account/subscription/orders/o%201", () => ({ body: order(statuses.shift()!, { id: "o 1" }) }))
      .on("GET /account/subscription/orders?limit=20", { body: [{ id: "o 1", status: "paid" }] })
      .on("GET /account/quota", { body: { remaining: 9000 } });

    const polled = auth().pollSubscriptionOrder("o 1");
    await vi.advanceTimersByTimeAsync(0);
    expect(auth().subscriptionStatus).toBe("polling");
    expect(auth().activeSubscriptionOrder?.status).toBe("pending");
    await vi.advanceTimersByTimeAsync(ORDER_POLL_INTERVAL_MS - 1);
    expect(cloud.callsTo("GET /account/subscription/orders/o%201")).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1 + ORDER_POLL_INTERVAL_MS);

    await expect(polled).resolves.toMatchObject({ id: "o 1", status: "paid" });
    expect(cloud.callsTo("GET /account/subscription/orders/o%201")).toHaveLength(3);
    expect(auth()).toMatchObject({ subscriptionStatus: "ready", quota: { remaining: 9000 }, activeSubscriptionOrder: { status: "paid" } });
    expect(cloud.callsTo("GET /account/subscription/orders?limit=20")).toHaveLength(1);
  });

  it("gives up after 100 fetches of a pending order and answers it unchanged", async () => {
    await signedIn();
    vi.useFakeTimers();
    cloud.on("GET /account/recharge/orders/o1", { body: order("processing") });

    const polled = auth().pollRechargeOrder("o1");
    await vi.advanceTimersByTimeAsync(99 * ORDER_POLL_INTERVAL_MS);

    await expect(polled).resolves.toMatchObject({ id: "o1", status: "pending" });
    expect(cloud.callsTo("GET /account/recharge/orders/o1")).toHaveLength(100);
    expect(auth().rechargeStatus).toBe("ready");
  });

  it("stops following an order once the account is signed out", async () => {
    await signedIn();
    vi.useFakeTimers();
    cloud.on("GET /account/recharge/orders/o1", { body: order("pending") }).on("POST /auth/logout", { body: {} });

    const polled = auth().pollRechargeOrder("o1").catch((e: unknown) => e);
    await vi.advanceTimersByTimeAsync(0);
    await auth().logout();
    await vi.advanceTimersByTimeAsync(10 * ORDER_POLL_INTERVAL_MS);

    expect(await polled).toMatchObject({ statusCode: 401 });
    expect(cloud.callsTo("GET /account/recharge/orders/o1")).toHaveLength(1);
    expect(auth()).toMatchObject({ status: "anonymous", activeRechargeOrder: null, rechargeOrders: [], lastRechargeError: null });
  });
});

describe("lists", () => {
  it("sends the query in order and encoded, and records a failure without signing out", async () => {
    await signedIn();
    cloud.on("GET /account/usage?limit=5&from=2024-01-01%2000%3A00", { body: [{ id: "r1", total_tokens: 30 }] });
    await auth().fetchUsage({ limit: 5, from: "2024-01-01 00:00", to: "" });
    expect(auth()).toMatchObject({ usageStatus: "ready", usage: [{ id: "r1", totalTokens: 30 }] });

    cloud.on("GET /account/subscription/packages", { status: 503, body: { error: { message: "maintenance" } } });
    await expect(auth().fetchSubscriptionPackages()).rejects.toThrow("maintenance");
    expect(auth()).toMatchObject({ subscriptionStatus: "error", lastSubscriptionError: "maintenance", status: "authenticated" });
  });
});
