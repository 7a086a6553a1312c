// The requests to the maker's account service. Every request goes to
// CLOUD_API_BASE through the interface's fetch, carries JSON, and with a
// token the account's bearer credential. A failed answer becomes a
// `TarvolenApiError` with the service's own message and code where it gave
// them. The token never appears in an error text, even when a server echoes
// it back.

import { getBackendFetch } from "../../base/backendFetch";
import { errorText } from "../../platform";
import { CLOUD_API_BASE } from "../cloudConfig";
import {
  isObject,
  payloadOf,
  readList,
  readQuota,
  readRechargeOrder,
  readRechargePackage,
  readSubscriptionOrder,
  readSubscriptionPackage,
  readText,
  readUsageRecord,
  readUser,
  type Loose,
} from "./read";
import type {
  CloudQuota,
  CloudUsageRecord,
  CloudUser,
  ListQuery,
  RechargeOrder,
  RechargePackage,
  SubscriptionOrder,
  SubscriptionPackage,
} from "./types";

export class TarvolenApiError extends Error {
  override name = "TarvolenApiError";
  readonly statusCode: number;
  readonly code?: string;

  constructor(message: string, statusCode: number, code?: string) {
    super(message);
    this.statusCode = statusCode;
    if (code !== undefined) this.code = code;
  }
}

/** The service refused the account's credential: the session is over. */
export const isAuthFailure = (error: unknown): error is TarvolenApiError =>
  error instanceof TarvolenApiError && (error.statusCode === 401 || error.statusCode === 403);

export const authRequired = () => new TarvolenApiError("Authentication is required", 401, "unauthorized");

export interface CloudRequest {
  method?: "GET" | "POST";
  body?: unknown;
  token?: string;
  headers?: Record<string, string>;
}

const REDACTED = "[redacted]";

function redact(text: string, token: string | undefined): string {
  return token ? text.split(token).join(REDACTED) : text;
}

const nonBlank = (text: string | undefined) => (text !== undefined && text.trim() !== "" ? text.trim() : undefined);

function parseBody(text: string): unknown {
  if (text.trim() === "") return null;
  try {
    return JSON.parse(text) as unknown;
  } catch {
    return null;
  }
}

function failedAnswer(response: Response, text: string, body: unknown): TarvolenApiError {
  const root: Loose = isObject(body) ? body : {};
  const error = isObject(root.error) ? root.error : undefined;
  const message =
    (error ? readText(error, "message") : readText(root, "message")) ?? nonBlank(text) ?? nonBlank(response.statusText) ?? `HTTP ${response.status}`;
  const code = (error && (readText(error, "code") ?? readText(error, "type"))) ?? readText(root, "code");
  return new TarvolenApiError(message, response.status, code);
}

/** Sends one request and answers the parsed body (null when it is blank or not JSON). */
export async function cloudRequest(path: string, { method = "GET", body, token, headers }: CloudRequest = {}): Promise<unknown> {
  const credential = token?.trim() || undefined;
  const sent: Record<string, string> = { "Content-Type": "application/json", ...headers };
  if (credential) sent.Authorization = `Bearer ${credential}`;
  try {
    const fetch = await getBackendFetch();
    const response = await fetch(`${CLOUD_API_BASE}${path}`, {
      method,
      headers: sent,
      ...(body !== undefined && { body: JSON.stringify(body) }),
    });
    const text = await response.text();
    const value = parseBody(text);
    if (!response.ok) throw failedAnswer(response, text, value);
    return value;
  } catch (error) {
    if (error instanceof TarvolenApiError) {
      if (!credential || !error.message.includes(credential)) throw error;
      throw new TarvolenApiError(redact(error.message, credential), error.statusCode, error.code);
    }
    const message = errorText(error);
    if (credential && message.includes(credential)) throw new Error(redact(message, credential));
    throw error instanceof Error ? error : new Error(message);
  }
}

/** "?limit=…&from=…&to=…" with what is given (limit 20 by default). */
export function listQuery({ limit = 20, from, to }: ListQuery = {}): string {
  const parts = [`limit=${encodeURIComponent(limit)}`];
  if (from) parts.push(`from=${encodeURIComponent(from)}`);
  if (to) parts.push(`to=${encodeURIComponent(to)}`);
  return `?${parts.join("&")}`;
}

export interface SignInAnswer {
  token: string;
  user: CloudUser | null;
  quota: CloudQuota | null;
}

export function readSignInAnswer(body: unknown): SignInAnswer {
  const payload = payloadOf(body);
  const token = readText(payload, "accessToken", "token");
  if (token === undefined) throw new TarvolenApiError("Auth response did not include an access token", 200, "invalid_auth_response");
  return {
    token,
    user: readUser(isObject(payload.user) ? payload.user : payload),
    quota: readQuota(isObject(payload.quota) ? payload.quota : payload),
  };
}

/** Recharges and subscriptions are bought the same way, under their own paths. */
export interface PurchaseKind<P, O extends RechargeOrder> {
  segment: "recharge" | "subscription";
  readPackage(source: Loose): P;
  readOrder(source: Loose): O;
}

export const RECHARGE: PurchaseKind<RechargePackage, RechargeOrder> = {
  segment: "recharge",
  readPackage: readRechargePackage,
  readOrder: readRechargeOrder,
};

export const SUBSCRIPTION: PurchaseKind<SubscriptionPackage, SubscriptionOrder> = {
  segment: "subscription",
  readPackage: readSubscriptionPackage,
  readOrder: readSubscriptionOrder,
};

export const cloudApi = {
  async sendSMSCode(phone: string, purpose = "register"): Promise<void> {
    await cloudRequest("/auth/sms/send", { method: "POST", body: { phone, purpose } });
  },
  async register(phone: string, code: string, password: string, nickname?: string): Promise<SignInAnswer> {
    return readSignInAnswer(await cloudRequest("/auth/register", { method: "POST", body: { phone, code, password, nickname } }));
  },
  async login(phone: string, password: string): Promise<SignInAnswer> {
    return readSignInAnswer(await cloudRequest("/auth/login", { method: "POST", body: { phone, password } }));
  },
  async logout(token: string): Promise<void> {
    await cloudRequest("/auth/logout", { method: "POST", token });
  },
  async user(token: string): Promise<CloudUser | null> {
    return readUser(payloadOf(await cloudRequest("/account/me", { token })));
  },
  async quota(token: string): Promise<CloudQuota | null> {
    return readQuota(payloadOf(await cloudRequest("/account/quota", { token })));
  },
  async usage(token: string, query?: ListQuery): Promise<CloudUsageRecord[]> {
    return readList(await cloudRequest(`/account/usage${listQuery(query)}`, { token }), readUsageRecord);
  },
  async packages<P, O extends RechargeOrder>(kind: PurchaseKind<P, O>, token: string): Promise<P[]> {
    return readList(await cloudRequest(`/account/${kind.segment}/packages`, { token }), kind.readPackage);
  },
  async createOrder<P, O extends RechargeOrder>(kind: PurchaseKind<P, O>, token: string, packageId: string): Promise<O> {
    const body = await cloudRequest(`/account/${kind.segment}/orders`, { method: "POST", token, body: { packageId } });
    return kind.readOrder(payloadOf(body));
  },
  async orders<P, O extends RechargeOrder>(kind: PurchaseKind<P, O>, token: string, query?: ListQuery): Promise<O[]> {
    return readList(await cloudRequest(`/account/${kind.segment}/orders${listQuery(query)}`, { token }), kind.readOrder);
  },
  async order<P, O extends RechargeOrder>(kind: PurchaseKind<P, O>, token: string, orderId: string): Promise<O> {
    const body = await cloudRequest(`/account/${kind.segment}/orders/${encodeURIComponent(orderId)}`, { token });
    return kind.readOrder(payloadOf(body));
  },
};
