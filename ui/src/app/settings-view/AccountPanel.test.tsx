import { act } from "react";
import { render as mount } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { useAuthStore, type AuthData } from "../../settings/account";
import { fakeCloud, resetAuthStore, type CloudReply, type FakeCloud } from "../../settings/account/testing";
import type { FakeSecretStore } from "../../settings/testing";
import { AccountPanel } from "./AccountPanel";
import { byTestId as $, allByTestId as all, click, flush, setUpSettingsTest, tearDownSettingsTest, typeInto } from "./testing";

let secrets: FakeSecretStore;
let cloud: FakeCloud;

const type = (testId: string, value: string) => act(() => typeInto($(testId) as HTMLInputElement, value));

const render = () => act(async () => void mount(<AccountPanel />));
const text = (testId: string) => $(testId)?.textContent ?? null;
const button = (testId: string) => $(testId) as HTMLButtonElement;

/** The account's lists, empty unless routed otherwise. */
function routeEmptyLists() {
  for (const route of [
    "GET /account/usage?limit=20",
    "GET /account/recharge/packages",
    "GET /account/recharge/orders?limit=20",
    "GET /account/subscription/packages",
    "GET /account/subscription/orders?limit=20",
  ]) {
    cloud.on(route, { body: { data: [] } });
  }
}

/** A signed-in account. */
function signIn(state: Partial<AuthData> = {}) {
  routeEmptyLists();
  useAuthStore.setState({
    accessToken: "tok-1",
    status: "authenticated",
    user: { id: "u1", nickname: "Ann", phone: "13800000000" },
    quota: { remaining: 1234567, remainingTokens: 1234567 },
    ...state,
  });
}

beforeEach(() => {
  secrets = setUpSettingsTest();
  cloud = fakeCloud(secrets.fake);
  resetAuthStore();
});

afterEach(() => {
  vi.useRealTimers();
  tearDownSettingsTest(secrets);
  resetAuthStore();
});

describe("the form", () => {
  it.each<[string, "login" | "register", { phone: string; password: string; code?: string }, string]>([
    ["a 7-character phone", "login", { phone: "1234567", password: "short" }, "Enter an 8-16 digit phone number"],
    ["a 17-character phone", "register", { phone: "12345678901234567", password: "password1", code: "1" }, "Enter an 8-16 digit phone number"],
    ["a short password", "login", { phone: " 12345678 ", password: "passwor" }, "Password must be at least 8 characters"],
    ["a blank code", "register", { phone: "1234567890123456", password: "password1", code: "   " }, "Enter the verification code"],
  ])("refuses %s before any request", async (_case, mode, input, message) => {
    await render();
    if (mode === "register") await click($("account-mode")!.querySelector<HTMLElement>('[data-value="register"]')!);
    type("account-phone", input.phone);
    type("account-password", input.password);
    if (input.code !== undefined) type("account-code", input.code);
    await click($("account-submit")!);
    expect(text("account-error")).toBe(message);
    expect(cloud.calls()).toEqual([]);

    // Switching the mode clears it.
    await click($("account-mode")!.querySelector<HTMLElement>(`[data-value="${mode === "login" ? "register" : "login"}"]`)!);
    expect($("account-error")).toBeNull();
  });

  it("signs in with the trimmed phone and then shows the account", async () => {
    routeEmptyLists();
    cloud.on("POST /auth/login", { body: { token: "tok-1", user: { id: "u1", nickname: "Ann" }, quota: { remaining: 5 } } });
    await render();
    expect(button("account-submit").disabled).toBe(true);
    type("account-phone", " 1234567890123456 ");
    type("account-password", "password1");
    await click($("account-submit")!);
    await flush();
    expect(cloud.callsTo("POST /auth/login")[0].body).toEqual({ phone: "1234567890123456", password: "password1" });
    expect(text("account-status")).toBe("Signed in");
    expect(text("account-user")).toBe("AnnPhone not returned");
  });

  it("keeps the inputs and shows the service's text when sign-in fails", async () => {
    cloud.on("POST /auth/login", { status: 401, body: { error: { message: "Wrong password" } } });
    await render();
    type("account-phone", "12345678");
    type("account-password", "password1");
    await click($("account-submit")!);
    await flush();
    expect(text("account-error")).toBe("Wrong password");
    expect(($("account-password") as HTMLInputElement).value).toBe("password1");
    expect(text("account-status")).toBe("Signed out");
  });

  it("registers with trimmed fields and no nickname when it is blank", async () => {
    cloud.on("POST /auth/register", { body: { token: "tok-2", user: { id: "u2" }, quota: { remaining: 1 } } });
    await render();
    await click($("account-mode")!.querySelector<HTMLElement>('[data-value="register"]')!);
    expect(text("account-submit")).toBe("Create account");
    type("account-phone", "13800000000");
    type("account-password", "password1");
    type("account-code", " 6789 ");
    type("account-nickname", "   ");
    await click($("account-submit")!);
    await flush();
    expect(cloud.callsTo("POST /auth/register")[0].body).toEqual({ phone: "13800000000", code: "6789", password: "password1" });
    expect(useAuthStore.getState().status).toBe("authenticated");
  });

  it("counts down 60 seconds after a code was sent, and cannot send again meanwhile", async () => {
    vi.useFakeTimers({ toFake: ["setInterval", "clearInterval"] });
    cloud.on("POST /auth/sms/send", { body: {} });
    await render();
    await click($("account-mode")!.querySelector<HTMLElement>('[data-value="register"]')!);
    expect(button("account-send-code").disabled).toBe(true); // no phone yet

    type("account-phone", "1234567");
    await click($("account-send-code")!);
    expect(text("account-error")).toBe("Enter an 8-16 digit phone number");

    type("account-phone", "12345678");
    await click($("account-send-code")!);
    await flush();
    expect(cloud.callsTo("POST /auth/sms/send").map((c) => c.body)).toEqual([{ phone: "12345678", purpose: "register" }]);
    expect($("account-error")).toBeNull();
    expect(text("account-send-code")).toBe("Retry in 60s");
    expect(button("account-send-code").disabled).toBe(true);

    await act(async () => vi.advanceTimersByTime(1000));
    expect(text("account-send-code")).toBe("Retry in 59s");
    await act(async () => vi.advanceTimersByTime(58_000));
    expect(text("account-send-code")).toBe("Retry in 1s");
    await act(async () => vi.advanceTimersByTime(1000));
    expect(text("account-send-code")).toBe("Send code");
    expect(button("account-send-code").disabled).toBe(false);
  });

  it("waits while the stored sign-in is restored", async () => {
    useAuthStore.setState({ status: "bootstrapping" });
    await render();
    type("account-phone", "12345678");
    type("account-password", "password1");
    expect(text("account-submit")).toBe("Signing in...");
    expect(button("account-submit").disabled).toBe(true);
  });
});

describe("signed in", () => {
  it("loads usage, packages and orders on sight, and signing out returns to the form", async () => {
    signIn();
    cloud.on("POST /auth/logout", { body: {} });
    await render();
    await flush();
    expect(cloud.calls().map((c) => `${c.method} ${c.path}`).sort()).toEqual([
      "GET /account/recharge/orders?limit=20",
      "GET /account/recharge/packages",
      "GET /account/subscription/orders?limit=20",
      "GET /account/subscription/packages",
      "GET /account/usage?limit=20",
    ]);
    expect(text("account-status")).toBe("Signed in");

    await click($("account-logout")!);
    await flush();
    expect($("account-form")).not.toBeNull();
    expect(text("account-status")).toBe("Signed out");
  });

  it.each<[string, Partial<AuthData>, Record<string, string>]>([
    [
      "a full quota",
      {
        user: { id: "u1", nickname: "Ann", membership: "vip" },
        quota: {
          remaining: 1234567,
          remainingTokens: 1234567,
          unit: "tokens",
          walletTokens: 2000,
          subscriptionTokens: 30000,
          usedTodayTokens: 1500,
          dailyLimitTokens: 9000,
          effectiveDailyLimitTokens: 8000,
          subscriptionPlan: "Monthly",
          subscriptionPeriodEnd: "not a date",
        },
      },
      {
        "account-user": "AnnPhone not returned",
        "account-quota": "1,234,567 tokens remaining",
        "account-plan": "Current planMonthlyNo active subscription",
        "account-subscription-balance": "Subscription balance30,000",
        "account-wallet": "Wallet balance2,000",
        "account-used-today": "Used today1,500 tokens used today",
        "account-daily-limit": "Daily limit8,000 tokens daily limit",
      },
    ],
    [
      "no quota yet",
      { user: null, quota: null },
      {
        "account-user": "Tarvolen AI accountPhone not returned",
        "account-quota": "Quota not loaded",
        "account-plan": "Current planStandard userNo active subscription",
        "account-subscription-balance": "Subscription balance0",
        "account-wallet": "Wallet balance0",
        "account-used-today": "Used today-",
        "account-daily-limit": "Daily limit-",
      },
    ],
  ])("shows the account's tiles with %s", async (_case, state, expected) => {
    signIn(state);
    await render();
    for (const [testId, shown] of Object.entries(expected)) expect(text(testId)).toBe(shown);
  });

  it("shows a subscription's pre-discount price only when it is higher", async () => {
    signIn();
    cloud.on("GET /account/subscription/packages", {
      body: [
        { id: "p1", name: "Pro", amount_cents: 990, original_amount_cents: 1990, tokens: 1000000, daily_limit_tokens: 50000, duration_days: 30 },
        { id: "p2", name: "Lite", amount_cents: 500, original_amount_cents: 500, tokens: 1000, duration_days: 7 },
      ],
    });
    await render();
    await flush();
    const [pro, lite] = all("account-subscription-package");
    expect(pro.textContent).toBe("Pro¥19.90¥9.901,000,000 subscription tokens50,000 tokens daily limitValid for 30 days");
    expect(lite.querySelector('[data-testid="account-price-before"]')).toBeNull();
    expect(lite.textContent).toContain("¥5.00");
  });

  it.each<[string, Record<string, unknown>, { opened: string[]; image?: string; text?: string }]>([
    ["a payment page", { pay_url: "https://pay.example/o1", img: "https://pay.example/qr.png" }, { opened: ["https://pay.example/o1"] }],
    ["an image address", { img: "https://pay.example/qr.png" }, { opened: [], image: "https://pay.example/qr.png" }],
    ["a QR text", { qrcode: "weixin://wxpay/bizpayurl?pr=abc" }, { opened: [], text: "weixin://wxpay/bizpayurl?pr=abc" }],
    ["a page that is not a web address", { pay_url: "javascript:alert(1)" }, { opened: [], text: "javascript:alert(1)" }],
  ])("buying: an order with %s", async (_case, payment, expected) => {
    signIn();
    cloud
      .on("GET /account/recharge/packages", { body: [{ id: "r1", name: "Top-up", amount_cents: 1000, tokens: 100000 }] })
      .on("POST /account/recharge/orders", { body: { data: { id: "o1", status: "pending", ...payment } } })
      .on("GET /account/recharge/orders/o1", () => new Promise<CloudReply>(() => undefined)); // still paying
    await render();
    await flush();
    await click(all("account-recharge-package")[0]);
    await flush();

    expect(cloud.callsTo("POST /account/recharge/orders")[0].body).toEqual({ packageId: "r1" });
    expect(secrets.fake.callsTo("plugin:opener|open_url").map((args) => args?.url)).toEqual(expected.opened);
    const box = $("account-recharge-payment");
    if (expected.opened.length > 0) expect(box).toBeNull();
    expect(box?.querySelector("img")?.getAttribute("src") ?? undefined).toBe(expected.image);
    expect(box?.querySelector("code")?.textContent ?? undefined).toBe(expected.text);
    // Polling has started: the package buttons wait for it.
    expect(cloud.callsTo("GET /account/recharge/orders/o1")).toHaveLength(1);
    expect(text("account-recharge-waiting")).toBe("Payment page opened. Waiting for the balance to update...");
    expect(button("account-recharge-refresh").disabled).toBe(true);
  });

  it("keeps the usage records visible while they reload", async () => {
    signIn({
      usage: [{ id: "r1", publicModel: "", upstreamModel: "up-1", status: "", createdAt: "yesterday", inputTokens: 1200, outputTokens: 30, totalTokens: 1230 } as never],
      usageStatus: "ready",
    });
    cloud.on("GET /account/usage?limit=20", () => new Promise<CloudReply>(() => undefined));
    await render();
    await click($("account-usage-refresh")!);
    expect(useAuthStore.getState().usageStatus).toBe("loading");
    expect(all("account-usage-record").map((r) => r.textContent)).toEqual(["up-1Input 1,200 / Output 30 / Total 1,230Status -yesterday"]);
    expect($("account-usage")!.textContent).not.toContain("Loading usage...");
  });
});
