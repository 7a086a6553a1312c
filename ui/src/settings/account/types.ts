// The records of the maker's account service as the interface keeps them,
// after the tolerant reading of ./read.

export interface CloudUser {
  id: string;
  phone?: string;
  nickname: string;
  avatarUrl?: string;
  role?: string;
  status?: string;
  membership?: string;
}

export interface CloudQuota {
  remaining: number;
  remainingTokens: number;
  walletTokens?: number;
  subscriptionTokens?: number;
  usedTodayTokens?: number;
  dailyLimitTokens?: number;
  effectiveDailyLimitTokens?: number;
  plan?: string;
  periodStart?: string;
  periodEnd?: string;
  expiresAt?: string;
  unit?: string;
  subscriptionPlan?: string;
  subscriptionPeriodStart?: string;
  subscriptionPeriodEnd?: string;
}

export interface CloudUsageRecord {
  id: string;
  userId: string;
  requestId: string;
  endpoint: string;
  publicModel: string;
  upstreamModel: string;
  status: string;
  createdAt: string;
  inputTokens: number;
  outputTokens: number;
  totalTokens: number;
  subscriptionTokens: number;
  walletTokens: number;
  estimated: boolean;
}

export interface RechargePackage {
  id: string;
  name: string;
  description: string;
  createdAt: string;
  updatedAt: string;
  amountCents: number;
  tokens: number;
  sortOrder: number;
  enabled: boolean;
}

export interface SubscriptionPackage extends RechargePackage {
  originalAmountCents: number;
  dailyLimitTokens: number;
  durationDays: number;
}

export type OrderStatus = "pending" | "paid" | "failed" | "closed";

export interface RechargeOrder {
  id: string;
  userId: string;
  packageId: string;
  packageName: string;
  outTradeNo: string;
  tradeNo: string;
  /** The payment service's own order number. */
  paymentOrderId: string;
  payType: string;
  payUrl: string;
  qrcode: string;
  img: string;
  paidAt: string;
  lastCheckedAt: string;
  createdAt: string;
  updatedAt: string;
  amountCents: number;
  tokens: number;
  status: OrderStatus;
}

export interface SubscriptionOrder extends RechargeOrder {
  originalAmountCents: number;
  dailyLimitTokens: number;
  durationDays: number;
}

/** Which page of a list: `limit` (20 when absent), and a time range. */
export interface ListQuery {
  limit?: number;
  from?: string;
  to?: string;
}
