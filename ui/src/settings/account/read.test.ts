import { describe, expect, it } from "vitest";
import { listOf, payloadOf, readQuota, readRechargeOrder, readSubscriptionPackage, readUsageRecord, readUser } from "./read";

describe("reading the service's records", () => {
  it.each<[string, Record<string, unknown>, unknown]>([
    ["snake_case id and name", { user_id: "u1", display_name: "Ann" }, { id: "u1", nickname: "Ann" }],
    ["camelCase wins over snake_case", { userId: "camel", user_id: "snake", displayName: "A", display_name: "B" }, { id: "camel", nickname: "A" }],
    ["only a name: it is the id too", { name: "Bob" }, { id: "Bob", nickname: "Bob" }],
    ["only an id: it is the nickname too", { id: "u9" }, { id: "u9", nickname: "u9" }],
    ["blank and non-string names do not count", { id: "u2", nickname: "  ", name: 42 }, { id: "u2", nickname: "u2" }],
    [
      "optional members, membership from plan",
      { id: "u3", nickname: "C", phone: "13800000000", avatar_url: "https://x/a.png", role: "user", status: "active", plan: "pro" },
      { id: "u3", nickname: "C", phone: "13800000000", avatarUrl: "https://x/a.png", role: "user", status: "active", membership: "pro" },
    ],
    ["neither id nor name: no user", { phone: "13800000000" }, null],
  ])("user: %s", (_case, source, expected) => {
    expect(readUser(source)).toEqual(expected);
  });

  it.each<[string, Record<string, unknown>, unknown]>([
    ["only a zero balance", { balance: 0 }, { remaining: 0, remainingTokens: 0 }],
    ["remaining first, remaining_tokens kept apart", { remaining: "12.5", remaining_tokens: 900 }, { remaining: 12.5, remainingTokens: 900 }],
    ["remaining_credits before balance", { remaining_credits: 7, balance: 99 }, { remaining: 7, remainingTokens: 7 }],
    ["non-numeric strings and infinities do not count", { remaining: "lots", remaining_tokens: "", balance: Infinity }, null],
    ["no amount at all", { plan: "pro" }, null],
    [
      "optional numbers and texts, plan from package",
      {
        balance: 10,
        wallet_tokens: "5",
        subscription_tokens: 3,
        used_today_tokens: 1,
        daily_limit_tokens: 100,
        effective_daily_limit_tokens: 80,
        package: "basic",
        expires_at: "2030-01-01",
        unit: "tokens",
        subscription_plan: "monthly",
        subscription_period_end: "2030-02-01",
      },
      {
        remaining: 10,
        remainingTokens: 10,
        walletTokens: 5,
        subscriptionTokens: 3,
        usedTodayTokens: 1,
        dailyLimitTokens: 100,
        effectiveDailyLimitTokens: 80,
        plan: "basic",
        expiresAt: "2030-01-01",
        unit: "tokens",
        subscriptionPlan: "monthly",
        subscriptionPeriodEnd: "2030-02-01",
      },
    ],
  ])("quota: %s", (_case, source, expected) => {
    expect(readQuota(source)).toEqual(expected);
  });

  it.each<[unknown, string]>([
    ["paid", "paid"],
    ["failed", "failed"],
    ["closed", "closed"],
    ["PAID", "pending"],
    ["processing", "pending"],
    [undefined, "pending"],
    [3, "pending"],
  ])("an order with status %j is %s", (status, expected) => {
    expect(readRechargeOrder({ id: "o1", status }).status).toBe(expected);
  });

  it("fills defaults and reads numbers and flags given as strings", () => {
    expect(readUsageRecord({ public_model: "m", input_tokens: "12", estimated: "true", total_tokens: "x" })).toMatchObject({
      id: "",
      publicModel: "m",
      inputTokens: 12,
      totalTokens: 0,
      estimated: true,
    });
    expect(readSubscriptionPackage({ id: "p", amount_cents: 990, original_amount_cents: "1990", enabled: "false" })).toEqual({
      id: "p",
      name: "",
      description: "",
      createdAt: "",
      updatedAt: "",
      amountCents: 990,
      tokens: 0,
      sortOrder: 0,
      enabled: false,
      originalAmountCents: 1990,
      dailyLimitTokens: 0,
      durationDays: 0,
    });
    expect(readRechargeOrder({ payment_order_id: "pay-1", pay_url: "https://pay" })).toMatchObject({ paymentOrderId: "pay-1", payUrl: "https://pay" });
  });

  it.each<[string, unknown, unknown[]]>([
    ["a bare array", [1], [1]],
    ["data as an array", { data: [2] }, [2]],
    ["data.data as an array", { data: { data: [3], total: 1 } }, [3]],
    ["no array anywhere", { data: { items: [4] } }, []],
    ["not an object", "oops", []],
  ])("list answer: %s", (_case, body, expected) => {
    expect(listOf(body)).toEqual(expected);
  });

  it.each<[string, unknown, unknown]>([
    ["wrapped", { data: { a: 1 }, ok: true }, { a: 1 }],
    ["unwrapped", { a: 1 }, { a: 1 }],
    ["data that is not an object", { data: [1], a: 1 }, { data: [1], a: 1 }],
    ["null", null, {}],
  ])("payload: %s", (_case, body, expected) => {
    expect(payloadOf(body)).toEqual(expected);
  });
});
