// The settings need two things of the cloud account: its access token (the
// credential of the gateway provider) and its sign-out (when every stored key
// is cleared). The account store links itself here when it is created; tests
// link a stand-in account of their own.

export interface CloudAccountLink {
  /** The current access token; empty when signed out. */
  accessToken(): string;
  logout(): Promise<void>;
}

let link: CloudAccountLink | null = null;

/** Registers the account store (null unlinks it). */
export function linkCloudAccount(next: CloudAccountLink | null): void {
  link = next;
}

export function cloudAccessToken(): string {
  return link?.accessToken() ?? "";
}

export function cloudLogout(): Promise<void> {
  return link ? link.logout() : Promise.resolve();
}
