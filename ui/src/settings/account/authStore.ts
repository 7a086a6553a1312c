// `useAuthStore`: the account with the maker's model service. The access
// token lives in the secret store and in memory only; local storage keeps the
// last known user and quota ("tarvolen-auth") so the views can show them
// before the service answers.
//
// A request refused with 401 or 403 ends the session: the token is removed
// and the store goes to the signed-out state. Every action checks, after each
// answer, that the session it started with is still the current one, so a
// late answer never writes into a session that was signed out (or replaced)
// meanwhile.

import { create } from "zustand";
import { createJSONStorage, persist } from "zustand/middleware";
import { errorText } from "../../platform";
import { SECRET_KEYS, readSecret, removeSecret, writeSecret } from "../secretsClient";
import {
  RECHARGE,
  SUBSCRIPTION,
  authRequired,
  cloudApi,
  isAuthFailure,
  type PurchaseKind,
  type SignInAnswer,
} from "./client";
import { isObject, readQuota, readUser } from "./read";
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

export const AUTH_STORAGE_KEY = "tarvolen-auth";
export const AUTH_STORAGE_VERSION = 1;
export const ORDER_POLL_ATTEMPTS = 100;
export const ORDER_POLL_INTERVAL_MS = 3000;

export type AuthStatus = "idle" | "bootstrapping" | "authenticated" | "anonymous" | "error";
export type UsageStatus = "idle" | "loading" | "ready" | "error";
export type PurchaseStatus = "idle" | "loading" | "creating" | "polling" | "ready" | "error";

export interface AuthData {
  accessToken: string;
  user: CloudUser | null;
  quota: CloudQuota | null;
  status: AuthStatus;
  lastError: string | null;
  usage: CloudUsageRecord[];
  usageStatus: UsageStatus;
  lastUsageError: string | null;
  rechargePackages: RechargePackage[];
  rechargeOrders: RechargeOrder[];
  rechargeStatus: PurchaseStatus;
  activeRechargeOrder: RechargeOrder | null;
  lastRechargeError: string | null;
  subscriptionPackages: SubscriptionPackage[];
  subscriptionOrders: SubscriptionOrder[];
  subscriptionStatus: PurchaseStatus;
  activeSubscriptionOrder: SubscriptionOrder | null;
  lastSubscriptionError: string | null;
}

export interface AuthActions {
  bootstrap(): Promise<void>;
  sendSMSCode(phone: string, purpose?: string): Promise<void>;
  register(phone: string, code: string, password: string, nickname?: string): Promise<void>;
  login(phone: string, password: string): Promise<void>;
  logout(): Promise<void>;
  refreshAccount(): Promise<void>;
  fetchUsage(query?: ListQuery): Promise<void>;
  clearUsage(): void;
  fetchRechargePackages(): Promise<void>;
  createRechargeOrder(packageId: string): Promise<RechargeOrder>;
  pollRechargeOrder(orderId: string): Promise<RechargeOrder>;
  fetchRechargeOrders(query?: ListQuery): Promise<void>;
  clearRecharge(): void;
  fetchSubscriptionPackages(): Promise<void>;
  createSubscriptionOrder(packageId: string): Promise<SubscriptionOrder>;
  pollSubscriptionOrder(orderId: string): Promise<SubscriptionOrder>;
  fetchSubscriptionOrders(query?: ListQuery): Promise<void>;
  clearSubscription(): void;
}

export type AuthState = AuthData & AuthActions;

const USAGE_RESET = { usage: [], usageStatus: "idle", lastUsageError: null } satisfies Partial<AuthData>;
const RECHARGE_RESET = {
  rechargePackages: [],
  rechargeOrders: [],
  rechargeStatus: "idle",
  activeRechargeOrder: null,
  lastRechargeError: null,
} satisfies Partial<AuthData>;
const SUBSCRIPTION_RESET = {
  subscriptionPackages: [],
  subscriptionOrders: [],
  subscriptionStatus: "idle",
  activeSubscriptionOrder: null,
  lastSubscriptionError: null,
} satisfies Partial<AuthData>;
const ACCOUNT_DATA_RESET = { ...USAGE_RESET, ...RECHARGE_RESET, ...SUBSCRIPTION_RESET } satisfies Partial<AuthData>;

export function initialAuthData(): AuthData {
  return { accessToken: "", user: null, quota: null, status: "idle", lastError: null, ...ACCOUNT_DATA_RESET };
}

function signedOut(lastError: string | null): AuthData {
  return { ...initialAuthData(), status: "anonymous", lastError };
}

/** The state fields of one kind of purchase. */
interface PurchaseFields {
  packages: "rechargePackages" | "subscriptionPackages";
  orders: "rechargeOrders" | "subscriptionOrders";
  status: "rechargeStatus" | "subscriptionStatus";
  active: "activeRechargeOrder" | "activeSubscriptionOrder";
  error: "lastRechargeError" | "lastSubscriptionError";
}

const RECHARGE_FIELDS: PurchaseFields = {
  packages: "rechargePackages",
  orders: "rechargeOrders",
  status: "rechargeStatus",
  active: "activeRechargeOrder",
  error: "lastRechargeError",
};

const SUBSCRIPTION_FIELDS: PurchaseFields = {
  packages: "subscriptionPackages",
  orders: "subscriptionOrders",
  status: "subscriptionStatus",
  active: "activeSubscriptionOrder",
  error: "lastSubscriptionError",
};

const wait = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

type SetAuth = (partial: Partial<AuthData>) => void;
type GetAuth = () => AuthState;

function createActions(set: SetAuth, get: GetAuth): AuthActions {
  /** The session's token, or "" when signed out. */
  const currentToken = () => get().accessToken.trim();
  const stillCurrent = (token: string) => currentToken() === token;

  /** Ends the session after the service refused its token; answers whether it did. */
  async function endRefusedSession(error: unknown, token: string): Promise<boolean> {
    if (!isAuthFailure(error)) return false;
    if (!stillCurrent(token)) return true;
    try {
      await removeSecret(SECRET_KEYS.tarvolenAccessToken);
    } catch (reason) {
      console.warn("[tarvolen-auth] removing the refused token failed:", errorText(reason));
    }
    if (stillCurrent(token)) set(signedOut(error.message));
    return true;
  }

  /**
   * Runs one signed-in request: without a session, the signed-out state; a
   * refused token ends the session quietly; other failures are recorded by
   * `fail` and rethrown.
   */
  async function signedInLoad(work: (token: string) => Promise<void>, fail: (message: string) => void): Promise<void> {
    const token = currentToken();
    if (!token) {
      set(signedOut(null));
      return;
    }
    try {
      await work(token);
    } catch (error) {
      if (await endRefusedSession(error, token)) return;
      if (stillCurrent(token)) fail(errorText(error));
      throw error;
    }
  }

  async function refreshAccount(): Promise<void> {
    await signedInLoad(
      async (token) => {
        const [user, quota] = await Promise.all([cloudApi.user(token), cloudApi.quota(token)]);
        if (stillCurrent(token)) set({ user, quota, status: "authenticated", lastError: null });
      },
      (message) => set({ status: "error", lastError: message }),
    );
  }

  async function signIn(request: () => Promise<SignInAnswer>): Promise<void> {
    set({ status: "bootstrapping", lastError: null });
    try {
      const answer = await request();
      await writeSecret(SECRET_KEYS.tarvolenAccessToken, answer.token);
      set({
        ...ACCOUNT_DATA_RESET,
        accessToken: answer.token,
        user: answer.user,
        quota: answer.quota,
        status: "authenticated",
        lastError: null,
      });
      if (!answer.user || !answer.quota) await refreshAccount();
    } catch (error) {
      set({ status: "error", lastError: errorText(error) });
      throw error;
    }
  }

  function purchaseActions<P, O extends RechargeOrder>(kind: PurchaseKind<P, O>, fields: PurchaseFields, reset: Partial<AuthData>) {
    const setStatus = (status: PurchaseStatus) => set({ [fields.status]: status });
    const fail = (message: string) => set({ [fields.status]: "error", [fields.error]: message });

    /** Makes the order the active one and puts it first in the list. */
    function showOrder(order: O): void {
      const others = (get()[fields.orders] as RechargeOrder[]).filter((o) => o.id !== order.id);
      set({ [fields.active]: order, [fields.orders]: [order, ...others] });
    }

    /** The token for an order request; without one, the refusal is recorded and thrown. */
    function orderToken(): string {
      const token = currentToken();
      if (token) return token;
      const error = authRequired();
      set({ [fields.error]: error.message });
      throw error;
    }

    /** An order request: a refused token ends the session, every failure is rethrown. */
    async function orderRequest<T>(token: string, work: () => Promise<T>): Promise<T> {
      try {
        return await work();
      } catch (error) {
        if (!(await endRefusedSession(error, token)) && stillCurrent(token)) fail(errorText(error));
        throw error;
      }
    }

    const fetchList = (load: (token: string) => Promise<unknown[]>, listField: PurchaseFields["packages" | "orders"]) =>
      signedInLoad(async (token) => {
        set({ [fields.status]: "loading", [fields.error]: null });
        const list = await load(token);
        if (stillCurrent(token)) set({ [listField]: list, [fields.status]: "ready" });
      }, fail);

    const fetchOrders = (query?: ListQuery) => fetchList((token) => cloudApi.orders(kind, token, query), fields.orders);

    return {
      fetchPackages: () => fetchList((token) => cloudApi.packages(kind, token), fields.packages),
      fetchOrders,

      async createOrder(packageId: string): Promise<O> {
        const token = orderToken();
        set({ [fields.status]: "creating", [fields.error]: null });
        return orderRequest(token, async () => {
          const order = await cloudApi.createOrder(kind, token, packageId);
          if (!stillCurrent(token)) throw authRequired();
          showOrder(order);
          setStatus("ready");
          return order;
        });
      },

      async pollOrder(orderId: string): Promise<O> {
        const token = orderToken();
        setStatus("polling");
        return orderRequest(token, async () => {
          let last: O | undefined;
          // Signed out (or into another account) meanwhile: stop following the order.
          const checkSession = () => {
            if (!stillCurrent(token)) throw authRequired();
          };
          for (let attempt = 1; attempt <= ORDER_POLL_ATTEMPTS; attempt++) {
            checkSession();
            const order = await cloudApi.order(kind, token, orderId);
            checkSession();
            showOrder(order);
            last = order;
            if (order.status === "paid") {
              await Promise.all([refreshAccount(), fetchOrders({ limit: 20 })]);
              checkSession();
              setStatus("ready");
              return order;
            }
            if (order.status === "failed" || order.status === "closed") {
              setStatus("ready");
              return order;
            }
            if (attempt < ORDER_POLL_ATTEMPTS) await wait(ORDER_POLL_INTERVAL_MS);
          }
          setStatus("ready");
          return last!;
        });
      },

      clear: () => set(reset),
    };
  }

  const recharge = purchaseActions(RECHARGE, RECHARGE_FIELDS, RECHARGE_RESET);
  const subscription = purchaseActions(SUBSCRIPTION, SUBSCRIPTION_FIELDS, SUBSCRIPTION_RESET);

  return {
    async bootstrap() {
      set({ status: "bootstrapping", lastError: null });
      try {
        const stored = (await readSecret(SECRET_KEYS.tarvolenAccessToken))?.trim() ?? "";
        if (!stored) {
          set(signedOut(null));
          return;
        }
        set({ accessToken: stored });
        await refreshAccount();
      } catch (error) {
        // The stored token stays: the next start tries it again.
        set({ ...ACCOUNT_DATA_RESET, accessToken: "", status: "error", lastError: errorText(error) });
      }
    },

    async sendSMSCode(phone, purpose = "register") {
      set({ lastError: null });
      try {
        await cloudApi.sendSMSCode(phone, purpose);
      } catch (error) {
        set({ lastError: errorText(error) });
        throw error;
      }
    },

    register: (phone, code, password, nickname) => signIn(() => cloudApi.register(phone, code, password, nickname)),
    login: (phone, password) => signIn(() => cloudApi.login(phone, password)),

    async logout() {
      const token = currentToken();
      if (token) {
        try {
          await cloudApi.logout(token);
        } catch (error) {
          console.warn("[tarvolen-auth] backend logout failed:", errorText(error));
        }
      }
      try {
        await removeSecret(SECRET_KEYS.tarvolenAccessToken);
      } catch (error) {
        // Signed out here all the same; the caller hears that the token may come back at the next start.
        set(signedOut(errorText(error)));
        throw error;
      }
      set(signedOut(null));
    },

    refreshAccount,

    fetchUsage: (query) =>
      signedInLoad(
        async (token) => {
          set({ usageStatus: "loading", lastUsageError: null });
          const usage = await cloudApi.usage(token, query);
          if (stillCurrent(token)) set({ usage, usageStatus: "ready" });
        },
        (message) => set({ usageStatus: "error", lastUsageError: message }),
      ),
    clearUsage: () => set(USAGE_RESET),

    fetchRechargePackages: recharge.fetchPackages,
    createRechargeOrder: recharge.createOrder,
    pollRechargeOrder: recharge.pollOrder,
    fetchRechargeOrders: recharge.fetchOrders,
    clearRecharge: recharge.clear,

    fetchSubscriptionPackages: subscription.fetchPackages,
    createSubscriptionOrder: subscription.createOrder,
    pollSubscriptionOrder: subscription.pollOrder,
    fetchSubscriptionOrders: subscription.fetchOrders,
    clearSubscription: subscription.clear,
  };
}

interface PersistedAuth {
  user: CloudUser | null;
  quota: CloudQuota | null;
}

/** The stored user and quota, read as the service's answers are (anything else is dropped). */
function restorePersisted(persisted: unknown): PersistedAuth {
  const state = isObject(persisted) ? persisted : {};
  return {
    user: isObject(state.user) ? readUser(state.user) : null,
    quota: isObject(state.quota) ? readQuota(state.quota) : null,
  };
}

export const useAuthStore = create<AuthState>()(
  persist((set, get) => ({ ...initialAuthData(), ...createActions(set, get) }), {
    name: AUTH_STORAGE_KEY,
    version: AUTH_STORAGE_VERSION,
    storage: createJSONStorage(() => localStorage),
    partialize: (state): PersistedAuth => ({ user: state.user, quota: state.quota }),
    // Version 1 is the first stored form: an entry of any other version keeps nothing.
    migrate: (): PersistedAuth => ({ user: null, quota: null }),
    merge: (persisted, current) => ({ ...current, ...restorePersisted(persisted) }),
  }),
);

/** A session token is held (it may not have been checked by the service yet). */
export function isSignedIn(): boolean {
  return useAuthStore.getState().accessToken.trim() !== "";
}

/** The quota is known and nothing of it is left. */
export function isQuotaExhausted(): boolean {
  const { quota } = useAuthStore.getState();
  return quota !== null && quota.remaining <= 0;
}

/** The gateway's credential: the account's access token, empty when signed out. */
export function cloudAccessToken(): string {
  return useAuthStore.getState().accessToken;
}

/** Signs the account out (clearing every stored key does this too). */
export function cloudLogout(): Promise<void> {
  return useAuthStore.getState().logout();
}
