// Reading the account service's answers. The service wraps some payloads in
// `data` and spells members in camelCase or snake_case, and numbers may come
// as strings; each member is read under its camelCase name first, then under
// its snake_case name, and a member of the wrong kind counts as missing.

import type {
  CloudQuota,
  CloudUsageRecord,
  CloudUser,
  OrderStatus,
  RechargeOrder,
  RechargePackage,
  SubscriptionOrder,
  SubscriptionPackage,
} from "./types";

export type Loose = Record<string, unknown>;

export const isObject = (value: unknown): value is Loose =>
  typeof value === "object" && value !== null && !Array.isArray(value);

/** The `data` object of a body when it has one, else the body; nothing for a body that is not an object. */
export function payloadOf(body: unknown): Loose {
  if (!isObject(body)) return {};
  return isObject(body.data) ? body.data : body;
}

/** The list of a list answer: the body, its `data`, or the `data` of its payload, whichever is an array first. */
export function listOf(body: unknown): unknown[] {
  if (Array.isArray(body)) return body;
  if (!isObject(body)) return [];
  if (Array.isArray(body.data)) return body.data;
  const inner = payloadOf(body).data;
  return Array.isArray(inner) ? inner : [];
}

const snakeCase = (name: string) => name.replace(/[A-Z]/g, (c) => `_${c.toLowerCase()}`);

/** The first member found among `names`, each tried as written and then in snake_case. */
function firstMember<T>(source: Loose, names: readonly string[], read: (value: unknown) => T | undefined): T | undefined {
  for (const name of names) {
    for (const key of new Set([name, snakeCase(name)])) {
      const value = read(source[key]);
      if (value !== undefined) return value;
    }
  }
  return undefined;
}

const asText = (value: unknown) => (typeof value === "string" && value.trim() !== "" ? value : undefined);

function asNumber(value: unknown): number | undefined {
  if (typeof value === "number") return Number.isFinite(value) ? value : undefined;
  if (typeof value !== "string" || value.trim() === "") return undefined;
  const parsed = Number(value);
  return Number.isFinite(parsed) ? parsed : undefined;
}

function asBoolean(value: unknown): boolean | undefined {
  if (typeof value === "boolean") return value;
  if (value === "true") return true;
  if (value === "false") return false;
  return undefined;
}

export const readText = (source: Loose, ...names: string[]) => firstMember(source, names, asText);
export const readNumber = (source: Loose, ...names: string[]) => firstMember(source, names, asNumber);
export const readBoolean = (source: Loose, ...names: string[]) => firstMember(source, names, asBoolean);

/** Each named text member, empty when missing. */
function texts<K extends string>(source: Loose, keys: readonly K[]): Record<K, string> {
  return Object.fromEntries(keys.map((key) => [key, readText(source, key) ?? ""])) as Record<K, string>;
}

/** Each named number member, 0 when missing. */
function numbers<K extends string>(source: Loose, keys: readonly K[]): Record<K, number> {
  return Object.fromEntries(keys.map((key) => [key, readNumber(source, key) ?? 0])) as Record<K, number>;
}

/** Only the members that are there (optional fields stay absent). */
function present<K extends string, V>(source: Loose, keys: readonly K[], read: (s: Loose, key: K) => V | undefined) {
  const found: Partial<Record<K, V>> = {};
  for (const key of keys) {
    const value = read(source, key);
    if (value !== undefined) found[key] = value;
  }
  return found;
}

export function readUser(source: Loose): CloudUser | null {
  const id = readText(source, "id", "userId");
  const name = readText(source, "nickname", "name", "displayName");
  if (id === undefined && name === undefined) return null;
  const membership = readText(source, "membership", "plan");
  return {
    id: id ?? name ?? "tarvolen-user",
    nickname: name ?? id ?? "Tarvolen User",
    ...present(source, ["phone", "avatarUrl", "role", "status"] as const, readText),
    ...(membership !== undefined && { membership }),
  };
}

const QUOTA_NUMBERS = ["walletTokens", "subscriptionTokens", "usedTodayTokens", "dailyLimitTokens", "effectiveDailyLimitTokens"] as const;
const QUOTA_TEXTS = [
  "periodStart",
  "periodEnd",
  "expiresAt",
  "unit",
  "subscriptionPlan",
  "subscriptionPeriodStart",
  "subscriptionPeriodEnd",
] as const;

export function readQuota(source: Loose): CloudQuota | null {
  const remaining = readNumber(source, "remaining", "remainingTokens", "remainingCredits", "balance");
  if (remaining === undefined) return null;
  const plan = readText(source, "plan", "package");
  return {
    remaining,
    remainingTokens: readNumber(source, "remainingTokens") ?? remaining,
    ...present(source, QUOTA_NUMBERS, readNumber),
    ...(plan !== undefined && { plan }),
    ...present(source, QUOTA_TEXTS, readText),
  };
}

const USAGE_TEXTS = ["id", "userId", "requestId", "endpoint", "publicModel", "upstreamModel", "status", "createdAt"] as const;
const USAGE_NUMBERS = ["inputTokens", "outputTokens", "totalTokens", "subscriptionTokens", "walletTokens"] as const;

export function readUsageRecord(source: Loose): CloudUsageRecord {
  return { ...texts(source, USAGE_TEXTS), ...numbers(source, USAGE_NUMBERS), estimated: readBoolean(source, "estimated") ?? false };
}

const PACKAGE_TEXTS = ["id", "name", "description", "createdAt", "updatedAt"] as const;
const PACKAGE_NUMBERS = ["amountCents", "tokens", "sortOrder"] as const;
const SUBSCRIPTION_NUMBERS = ["originalAmountCents", "dailyLimitTokens", "durationDays"] as const;

export function readRechargePackage(source: Loose): RechargePackage {
  return { ...texts(source, PACKAGE_TEXTS), ...numbers(source, PACKAGE_NUMBERS), enabled: readBoolean(source, "enabled") ?? false };
}

export function readSubscriptionPackage(source: Loose): SubscriptionPackage {
  return { ...readRechargePackage(source), ...numbers(source, SUBSCRIPTION_NUMBERS) };
}

const ORDER_TEXTS = [
  "id",
  "userId",
  "packageId",
  "packageName",
  "outTradeNo",
  "tradeNo",
  "paymentOrderId",
  "payType",
  "payUrl",
  "qrcode",
  "img",
  "paidAt",
  "lastCheckedAt",
  "createdAt",
  "updatedAt",
] as const;
const FINAL_STATUSES: readonly string[] = ["paid", "failed", "closed"] satisfies OrderStatus[];

export function readRechargeOrder(source: Loose): RechargeOrder {
  const status = readText(source, "status");
  return {
    ...texts(source, ORDER_TEXTS),
    ...numbers(source, ["amountCents", "tokens"] as const),
    status: status !== undefined && FINAL_STATUSES.includes(status) ? (status as OrderStatus) : "pending",
  };
}

export function readSubscriptionOrder(source: Loose): SubscriptionOrder {
  return { ...readRechargeOrder(source), ...numbers(source, SUBSCRIPTION_NUMBERS) };
}

/** The objects of a list answer, each read as one record (entries that are not objects are left out). */
export function readList<T>(body: unknown, read: (source: Loose) => T): T[] {
  return listOf(body).filter(isObject).map(read);
}
