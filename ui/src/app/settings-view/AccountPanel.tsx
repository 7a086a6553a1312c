// The "account" tab: signing in to (or registering with) the maker's model
// service, and once signed in the quota, the packages to buy with their
// payment, the order histories and the recent usage. The account store owns
// every request and its state; this panel validates the form, starts the
// store's operations and shows what they leave behind.

import { useEffect, useState, type ComponentProps, type FormEvent, type ReactNode } from "react";
import { Cloud, CreditCard, Gem, History, LogOut, RefreshCw, type LucideIcon } from "lucide-react";
import { opener } from "../../platform";
import { useI18n, type Locale, type Messages } from "../../settings";
import {
  useAuthStore,
  type AuthState,
  type OrderStatus,
  type PurchaseStatus,
  type RechargeOrder,
} from "../../settings/account";
import { Button } from "../../components/Button";
import { cn } from "../../components/cn";
import { Input } from "../../components/Input";
import { Card, InlineChoice, PanelHeader, SectionHeader } from "./settingsUi";

const LIST_LIMIT = 20;
const RESEND_COUNTDOWN_SECONDS = 60;

type FormMode = "login" | "register";

// Formats. Token counts are grouped the Chinese way in both languages, as the
// service's packages are priced and named in that market.
const TOKENS = new Intl.NumberFormat("zh-CN");
const formatTokens = (count: number) => TOKENS.format(count);
const formatPrice = (cents: number) => `¥${(cents / 100).toFixed(2)}`;

function validDate(text: string | undefined): Date | null {
  if (!text) return null;
  const date = new Date(text);
  return Number.isNaN(date.getTime()) ? null : date;
}

/** Month, day, hour and minute of an order or usage time; the raw text when it is not a time. */
function formatTime(text: string, locale: Locale): string {
  const date = validDate(text);
  if (!date) return text;
  return new Intl.DateTimeFormat(locale, { month: "2-digit", day: "2-digit", hour: "2-digit", minute: "2-digit" }).format(date);
}

function formatDate(text: string | undefined, locale: Locale): string | null {
  return validDate(text)?.toLocaleDateString(locale) ?? null;
}

/** A phone number the service accepts: 8 to 16 characters once trimmed. */
const isValidPhone = (phone: string) => phone.trim().length >= 8 && phone.trim().length <= 16;

/** Only web addresses are opened or drawn as images; anything else is shown as text. */
const isWebAddress = (text: string) => /^https?:\/\/\S/i.test(text.trim());

const isSignedIn = (s: AuthState) => s.accessToken.trim() !== "" && s.status === "authenticated";

function StatusChip({ signedIn }: { signedIn: boolean }) {
  const { t } = useI18n();
  return (
    <span
      data-testid="account-status"
      data-signed-in={signedIn}
      className={cn(
        "shrink-0 rounded-full px-2 py-0.5 text-[11px] font-medium",
        signedIn ? "bg-emerald-50 text-emerald-700" : "bg-amber-50 text-amber-700",
      )}
    >
      {signedIn ? t.tarvolen.statusConnected : t.tarvolen.statusDisconnected}
    </span>
  );
}

function ErrorLine({ text }: { text: string | null }) {
  if (!text) return null;
  return (
    <div data-testid="account-error" role="alert" className="text-[12px] text-tarvolen-danger">
      {text}
    </div>
  );
}

type FieldProps = Omit<ComponentProps<typeof Input>, "placeholder" | "aria-label" | "value" | "onChange"> & {
  /** Shown as the placeholder, and the field's accessible name. */
  label: string;
  value: string;
  onValue(value: string): void;
};

function Field({ label, value, onValue, ...props }: FieldProps) {
  return <Input placeholder={label} aria-label={label} value={value} onChange={(e) => onValue(e.target.value)} {...props} />;
}

function SignInForm() {
  const { t, format } = useI18n();
  const tv = t.tarvolen;
  const bootstrapping = useAuthStore((s) => s.status === "bootstrapping");
  const storeError = useAuthStore((s) => s.lastError);
  const [mode, setMode] = useState<FormMode>("login");
  const [phone, setPhone] = useState("");
  const [password, setPassword] = useState("");
  const [code, setCode] = useState("");
  const [nickname, setNickname] = useState("");
  const [error, setError] = useState<string | null>(null);
  const [countdown, setCountdown] = useState(0);
  const [sending, setSending] = useState(false);

  const counting = countdown > 0;
  useEffect(() => {
    if (!counting) return;
    const timer = setInterval(() => setCountdown((left) => Math.max(0, left - 1)), 1000);
    return () => clearInterval(timer);
  }, [counting]);

  const registering = mode === "register";

  const sendCode = async () => {
    if (!isValidPhone(phone)) {
      setError(tv.validationPhone);
      return;
    }
    setError(null);
    setSending(true);
    try {
      await useAuthStore.getState().sendSMSCode(phone.trim(), "register");
      setCountdown(RESEND_COUNTDOWN_SECONDS);
    } catch {
      // The store's error text is shown.
    } finally {
      setSending(false);
    }
  };

  const submit = async (event: FormEvent) => {
    event.preventDefault();
    if (!isValidPhone(phone)) return setError(tv.validationPhone);
    if (password.length < 8) return setError(tv.validationPassword);
    if (registering && code.trim() === "") return setError(tv.validationCode);
    setError(null);
    const auth = useAuthStore.getState();
    try {
      if (registering) {
        await auth.register(phone.trim(), code.trim(), password, nickname.trim() || undefined);
        setCode("");
        setNickname("");
      } else {
        await auth.login(phone.trim(), password);
      }
      setPassword("");
      setError(null);
    } catch {
      // The inputs stay; the store's error text is shown.
    }
  };

  const submitDisabled = bootstrapping || phone === "" || password === "" || (registering && code === "");
  const submitLabel = registering
    ? bootstrapping
      ? tv.registering
      : tv.register
    : bootstrapping
      ? tv.loggingIn
      : tv.login;

  return (
    <form data-testid="account-form" className="flex flex-col gap-3" onSubmit={(e) => void submit(e)} noValidate>
      <InlineChoice<FormMode>
        testId="account-mode"
        label={tv.cloudTitle}
        value={mode}
        options={[
          { value: "login", label: tv.authModeLogin },
          { value: "register", label: tv.authModeRegister },
        ]}
        onChange={(next) => {
          setMode(next);
          setError(null);
        }}
      />
      <Field data-testid="account-phone" type="tel" inputMode="tel" autoComplete="tel" label={tv.phonePlaceholder} value={phone} onValue={setPhone} />
      <Field
        data-testid="account-password"
        type="password"
        autoComplete={registering ? "new-password" : "current-password"}
        label={tv.passwordPlaceholder}
        value={password}
        onValue={setPassword}
      />
      {registering && (
        <>
          <div className="flex gap-2">
            <Field
              data-testid="account-code"
              inputMode="numeric"
              autoComplete="one-time-code"
              label={tv.codePlaceholder}
              value={code}
              onValue={setCode}
            />
            <Button
              data-testid="account-send-code"
              variant="outline"
              className="min-w-28"
              disabled={bootstrapping || countdown > 0 || sending || phone === ""}
              onClick={() => void sendCode()}
            >
              {countdown > 0 ? format(tv.resendCodeIn, { seconds: countdown }) : tv.sendCode}
            </Button>
          </div>
          <Field data-testid="account-nickname" autoComplete="nickname" label={tv.nicknamePlaceholder} value={nickname} onValue={setNickname} />
        </>
      )}
      <ErrorLine text={error ?? storeError} />
      <Button data-testid="account-submit" type="submit" disabled={submitDisabled}>
        {submitLabel}
      </Button>
    </form>
  );
}

function Tile({ label, value, detail, testId }: { label?: string; value: string; detail?: string; testId: string }) {
  return (
    <div data-testid={testId} className="min-w-0 rounded-lg bg-tarvolen-bg-muted px-3 py-2.5">
      {label && <div className="text-[11px] text-tarvolen-text-muted">{label}</div>}
      <div className="truncate text-[14px] font-medium text-tarvolen-text-primary">{value}</div>
      {detail && <div className="mt-0.5 truncate text-[12px] text-tarvolen-text-tertiary">{detail}</div>}
    </div>
  );
}

function AccountTiles() {
  const { t, format, locale } = useI18n();
  const tv = t.tarvolen;
  const user = useAuthStore((s) => s.user);
  const quota = useAuthStore((s) => s.quota);
  const unit = quota?.unit ?? tv.quotaDefaultUnit;
  const expiresAt = formatDate(quota?.expiresAt, locale);
  const subscriptionEnd = formatDate(quota?.subscriptionPeriodEnd, locale);
  const dailyLimit = quota?.effectiveDailyLimitTokens ?? quota?.dailyLimitTokens;

  return (
    <>
      <div className="grid grid-cols-2 gap-2">
        <Tile testId="account-user" value={user?.nickname ?? tv.accountUnknown} detail={user?.phone ?? tv.accountPhone} />
        <Tile
          testId="account-quota"
          value={quota ? format(tv.quotaRemaining, { remaining: formatTokens(quota.remaining), unit }) : tv.quotaUnknown}
          detail={expiresAt ? format(tv.quotaExpiresAt, { date: expiresAt }) : undefined}
        />
      </div>
      <div className="grid grid-cols-[repeat(auto-fill,minmax(130px,1fr))] gap-2">
        <Tile
          testId="account-plan"
          label={tv.accountPlan}
          value={quota?.subscriptionPlan ?? user?.membership ?? quota?.plan ?? tv.membershipDefault}
          detail={subscriptionEnd ? format(tv.subscriptionValidUntil, { date: subscriptionEnd }) : tv.subscriptionInactive}
        />
        <Tile testId="account-subscription-balance" label={tv.subscriptionBalance} value={formatTokens(quota?.subscriptionTokens ?? 0)} />
        <Tile
          testId="account-wallet"
          label={tv.walletBalance}
          value={formatTokens(quota?.walletTokens ?? quota?.remainingTokens ?? quota?.remaining ?? 0)}
        />
        <Tile
          testId="account-used-today"
          label={tv.usedToday}
          value={quota?.usedTodayTokens !== undefined ? format(tv.quotaUsedToday, { used: formatTokens(quota.usedTodayTokens), unit }) : "-"}
        />
        <Tile
          testId="account-daily-limit"
          label={tv.dailyLimit}
          value={dailyLimit !== undefined ? format(tv.quotaDailyLimit, { limit: formatTokens(dailyLimit), unit }) : "-"}
        />
      </div>
    </>
  );
}

const BUSY: readonly PurchaseStatus[] = ["loading", "creating", "polling"];

function statusLabel(status: OrderStatus, tv: Messages["tarvolen"]): string {
  const labels: Record<OrderStatus, string> = {
    paid: tv.rechargeStatusPaid,
    failed: tv.rechargeStatusFailed,
    closed: tv.rechargeStatusClosed,
    pending: tv.rechargeStatusPending,
  };
  return labels[status];
}

/** What the payment box shows: a picture or a text to scan. */
interface Payment {
  value: string;
  image: boolean;
}

/**
 * The payment box for an order whose page was not opened: its image or QR
 * text (as an image only when it is a web address), else the page's address
 * as text, so the user can still pay.
 */
function paymentFor(order: RechargeOrder): Payment | null {
  const picture = [order.img, order.qrcode].find((value) => value.trim() !== "");
  if (picture) return { value: picture.trim(), image: isWebAddress(picture) };
  return order.payUrl.trim() ? { value: order.payUrl.trim(), image: false } : null;
}

function PaymentBox({ payment, testId }: { payment: Payment; testId: string }) {
  const { t } = useI18n();
  return (
    <div data-testid={testId} className="flex flex-col items-start gap-2 rounded-lg border border-tarvolen-border bg-tarvolen-bg-subtle p-3">
      <div className="text-[12px] font-medium text-tarvolen-text-secondary">{t.tarvolen.rechargeQRCode}</div>
      {payment.image ? (
        <img src={payment.value} alt={t.tarvolen.rechargeQRCode} className="size-40 rounded-md bg-white object-contain" />
      ) : (
        <code className="max-w-full select-all break-all text-[12px] text-tarvolen-text-primary">{payment.value}</code>
      )}
    </div>
  );
}

type PurchaseKind = "subscription" | "recharge";

type PackageOf<K extends PurchaseKind> = AuthState[`${K}Packages`][number];
type OrderOf<K extends PurchaseKind> = AuthState[`${K}Orders`][number];

const CAPITALIZED = { subscription: "Subscription", recharge: "Recharge" } as const;

/**
 * One kind of purchase in the account store. Its fields and actions, like its
 * texts in the dictionaries, carry the kind's name ("rechargeOrders",
 * "createRechargeOrder", "rechargeTitle"), so one section and one loader
 * serve both kinds.
 */
function purchaseOf<K extends PurchaseKind>(s: AuthState, kind: K) {
  const Kind = CAPITALIZED[kind];
  return {
    packages: s[`${kind}Packages` as const],
    orders: s[`${kind}Orders` as const],
    status: s[`${kind}Status` as const],
    active: s[`active${Kind}Order` as const],
    fetchPackages: s[`fetch${Kind}Packages` as const],
    fetchOrders: s[`fetch${Kind}Orders` as const],
    create: s[`create${Kind}Order` as const],
    poll: s[`poll${Kind}Order` as const],
  };
}

interface PurchaseSectionProps<K extends PurchaseKind> {
  kind: K;
  icon: LucideIcon;
  packageDetails(pkg: PackageOf<K>): ReactNode;
  orderDetails(order: OrderOf<K>): string[];
}

/** A kind of purchase: its packages to buy, the payment of the last order and the recent orders. */
function PurchaseSection<K extends PurchaseKind>({ kind, icon, packageDetails, orderDetails }: PurchaseSectionProps<K>) {
  const { t, locale } = useI18n();
  const tv = t.tarvolen;
  const { packages, orders, status, active, create, poll } = purchaseOf(useAuthStore(), kind);
  const [payment, setPayment] = useState<Payment | null>(null);
  const busy = BUSY.includes(status);
  const waiting = active?.status === "pending" || status === "polling";

  const buy = async (pkg: PackageOf<K>) => {
    setPayment(null);
    let order: OrderOf<K>;
    try {
      order = await create(pkg.id);
    } catch {
      return; // the store's error text is shown
    }
    let opened = false;
    if (isWebAddress(order.payUrl)) {
      try {
        await opener.openUrl(order.payUrl.trim());
        opened = true;
      } catch {
        // No browser could take it: the box below offers the payment instead.
      }
    }
    if (!opened) setPayment(paymentFor(order));
    poll(order.id).catch(() => undefined);
  };

  return (
    <div data-testid={`account-${kind}`} className="border-t border-tarvolen-border pt-4">
      <SectionHeader
        icon={icon}
        title={tv[`${kind}Title`]}
        aside={
          <Button variant="outline" size="sm" data-testid={`account-${kind}-refresh`} disabled={busy} onClick={() => void loadPurchases(kind)}>
            <RefreshCw className={cn("size-3.5", status === "loading" && "animate-spin")} />
            {tv[`${kind}Refresh`]}
          </Button>
        }
      />
      {packages.length === 0 ? (
        <div className="text-[12px] text-tarvolen-text-muted">{tv[`${kind}PackagesEmpty`]}</div>
      ) : (
        <div className="grid grid-cols-[repeat(auto-fill,minmax(180px,1fr))] gap-2">
          {packages.map((pkg) => (
            <button
              key={pkg.id}
              type="button"
              data-testid={`account-${kind}-package`}
              disabled={busy}
              onClick={() => void buy(pkg)}
              className="flex flex-col items-start gap-0.5 rounded-lg border border-tarvolen-border bg-white px-3 py-2.5 text-left outline-none transition-colors hover:border-tarvolen-clay focus-visible:ring-2 focus-visible:ring-tarvolen-clay-ring disabled:pointer-events-none disabled:opacity-50"
            >
              <span className="text-[13px] font-medium text-tarvolen-text-primary">{pkg.name}</span>
              {packageDetails(pkg)}
            </button>
          ))}
        </div>
      )}
      {waiting && (
        <div data-testid={`account-${kind}-waiting`} className="mt-3 text-[12px] text-tarvolen-text-tertiary">
          {tv[`${kind}Polling`]}
        </div>
      )}
      {payment && (
        <div className="mt-3">
          <PaymentBox payment={payment} testId={`account-${kind}-payment`} />
        </div>
      )}
      <div className="mt-4 mb-1.5 text-[12px] font-medium text-tarvolen-text-secondary">{tv[`${kind}OrdersTitle`]}</div>
      {orders.length === 0 ? (
        <div className="text-[12px] text-tarvolen-text-muted">{tv[`${kind}OrdersEmpty`]}</div>
      ) : (
        <ul className="flex flex-col divide-y divide-tarvolen-border">
          {orders.map((order) => (
            <li key={order.id} data-testid={`account-${kind}-order`} className="flex flex-wrap items-center gap-x-3 gap-y-0.5 py-1.5 text-[12px]">
              <span className="font-medium text-tarvolen-text-primary">{order.packageName || order.outTradeNo}</span>
              <span data-status={order.status} className="text-tarvolen-text-secondary">
                {statusLabel(order.status, tv)}
              </span>
              {orderDetails(order).map((detail, i) => (
                <span key={i} className="text-tarvolen-text-tertiary">
                  {detail}
                </span>
              ))}
              <span className="ml-auto text-tarvolen-text-muted">{formatTime(order.createdAt, locale)}</span>
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}

function Price({ cents, before }: { cents: number; before?: number }) {
  return (
    <span className="flex items-baseline gap-1.5">
      {before !== undefined && before > cents && (
        <s data-testid="account-price-before" className="text-[11px] text-tarvolen-text-muted">
          {formatPrice(before)}
        </s>
      )}
      <span className="text-[14px] font-semibold text-tarvolen-clay">{formatPrice(cents)}</span>
    </span>
  );
}

const Detail = ({ children }: { children: ReactNode }) => <span className="text-[11px] text-tarvolen-text-tertiary">{children}</span>;

function SubscriptionSection() {
  const { t, format } = useI18n();
  const tv = t.tarvolen;
  return (
    <PurchaseSection
      kind="subscription"
      icon={Gem}
      packageDetails={(pkg) => (
        <>
          <Price cents={pkg.amountCents} before={pkg.originalAmountCents} />
          <Detail>{format(tv.subscriptionTokens, { tokens: formatTokens(pkg.tokens) })}</Detail>
          <Detail>{format(tv.subscriptionDailyLimit, { limit: formatTokens(pkg.dailyLimitTokens) })}</Detail>
          <Detail>{format(tv.subscriptionDuration, { days: pkg.durationDays })}</Detail>
        </>
      )}
      orderDetails={(order) => [
        formatPrice(order.amountCents),
        format(tv.subscriptionTokens, { tokens: formatTokens(order.tokens) }),
        format(tv.subscriptionDuration, { days: order.durationDays }),
      ]}
    />
  );
}

function RechargeSection() {
  const { t, format } = useI18n();
  const tv = t.tarvolen;
  return (
    <PurchaseSection
      kind="recharge"
      icon={CreditCard}
      packageDetails={(pkg) => (
        <>
          <Price cents={pkg.amountCents} />
          <Detail>{format(tv.rechargeTokens, { tokens: formatTokens(pkg.tokens) })}</Detail>
        </>
      )}
      orderDetails={(order) => [formatPrice(order.amountCents), format(tv.rechargeTokens, { tokens: formatTokens(order.tokens) })]}
    />
  );
}

function UsageSection() {
  const { t, format, locale } = useI18n();
  const tv = t.tarvolen;
  const usage = useAuthStore((s) => s.usage);
  const status = useAuthStore((s) => s.usageStatus);
  return (
    <div data-testid="account-usage" className="border-t border-tarvolen-border pt-4">
      <SectionHeader
        icon={History}
        title={tv.usageTitle}
        aside={
          <Button variant="outline" size="sm" data-testid="account-usage-refresh" disabled={status === "loading"} onClick={() => void loadUsage()}>
            <RefreshCw className={cn("size-3.5", status === "loading" && "animate-spin")} />
            {tv.refreshUsage}
          </Button>
        }
      />
      {usage.length === 0 ? (
        <div className="text-[12px] text-tarvolen-text-muted">{status === "loading" ? tv.usageLoading : tv.usageEmpty}</div>
      ) : (
        <ul className="flex flex-col divide-y divide-tarvolen-border">
          {usage.map((record, i) => (
            <li key={record.id || i} data-testid="account-usage-record" className="flex flex-wrap items-center gap-x-3 gap-y-0.5 py-1.5 text-[12px]">
              <span className="font-medium text-tarvolen-text-primary">{record.publicModel || record.upstreamModel || tv.usageModelUnknown}</span>
              <span className="text-tarvolen-text-tertiary">
                {format(tv.usageTokens, {
                  input: formatTokens(record.inputTokens),
                  output: formatTokens(record.outputTokens),
                  total: formatTokens(record.totalTokens),
                })}
              </span>
              <span className="text-tarvolen-text-tertiary">{format(tv.usageStatus, { status: record.status || "-" })}</span>
              <span className="ml-auto text-tarvolen-text-muted">{formatTime(record.createdAt, locale)}</span>
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}

// The loads of the three sections; a failure is left in the store's error fields.
const ignore = () => undefined;
const loadUsage = () => useAuthStore.getState().fetchUsage({ limit: LIST_LIMIT }).catch(ignore);
function loadPurchases(kind: PurchaseKind) {
  const purchase = purchaseOf(useAuthStore.getState(), kind);
  return Promise.all([purchase.fetchPackages(), purchase.fetchOrders({ limit: LIST_LIMIT })]).catch(ignore);
}

function AccountDetails() {
  const { t } = useI18n();
  const tv = t.tarvolen;
  const usageStatus = useAuthStore((s) => s.usageStatus);
  const rechargeStatus = useAuthStore((s) => s.rechargeStatus);
  const subscriptionStatus = useAuthStore((s) => s.subscriptionStatus);
  const bootstrapping = useAuthStore((s) => s.status === "bootstrapping");
  const error = useAuthStore((s) => s.lastSubscriptionError ?? s.lastRechargeError ?? s.lastUsageError ?? s.lastError);

  // Each section loads itself once while it has nothing (the store's state,
  // read afresh, so a second run of the effect does not load twice).
  useEffect(() => {
    if (useAuthStore.getState().usageStatus === "idle") void loadUsage();
  }, [usageStatus]);
  useEffect(() => {
    if (useAuthStore.getState().rechargeStatus === "idle") void loadPurchases("recharge");
  }, [rechargeStatus]);
  useEffect(() => {
    if (useAuthStore.getState().subscriptionStatus === "idle") void loadPurchases("subscription");
  }, [subscriptionStatus]);

  const run = (action: () => Promise<void>) => () => void action().catch(ignore);

  return (
    <div className="flex flex-col gap-4">
      <AccountTiles />
      <SubscriptionSection />
      <RechargeSection />
      <UsageSection />
      <ErrorLine text={error} />
      <div className="flex justify-end gap-2">
        <Button variant="outline" size="sm" data-testid="account-refresh" disabled={bootstrapping} onClick={run(() => useAuthStore.getState().refreshAccount())}>
          <RefreshCw className="size-3.5" />
          {tv.refreshAccount}
        </Button>
        <Button variant="outline" size="sm" data-testid="account-logout" disabled={bootstrapping} onClick={run(() => useAuthStore.getState().logout())}>
          <LogOut className="size-3.5" />
          {tv.logout}
        </Button>
      </div>
    </div>
  );
}

export function AccountPanel() {
  const { t } = useI18n();
  const signedIn = useAuthStore(isSignedIn);
  return (
    <div data-testid="account-panel" className="flex flex-col gap-4">
      <PanelHeader title={t.settings.account} description={t.settings.accountDescription} />
      <Card>
        <SectionHeader
          level="card"
          icon={Cloud}
          title={t.tarvolen.cloudTitle}
          description={t.tarvolen.cloudDescription}
          aside={<StatusChip signedIn={signedIn} />}
        />
        {signedIn ? <AccountDetails /> : <SignInForm />}
      </Card>
    </div>
  );
}
