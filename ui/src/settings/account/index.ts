// The account with the maker's model service: its store, its requests and records.

export {
  AUTH_STORAGE_KEY,
  isQuotaExhausted,
  isSignedIn,
  useAuthStore,
  type AuthData,
  type AuthState,
  type AuthStatus,
  type PurchaseStatus,
  type UsageStatus,
} from "./authStore";
export { TarvolenApiError } from "./client";
export { accountQuota, accountSignIn, bootstrapAuth, type AccountQuota, type AccountSignIn } from "./views";
export type * from "./types";
