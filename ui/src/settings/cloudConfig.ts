// Where the maker's account service and model gateway live. The address is a
// build setting (VITE_TARVOLEN_CLOUD_URL); builds without one talk to a
// service on the loopback interface, which is what development and the
// end-to-end suite run.

const LOOPBACK_CLOUD_API_BASE = "http://127.0.0.1:8787";

/** The API base for a configured service address: the address without trailing "/" plus "/api". */
export function cloudApiBase(serviceUrl: string | undefined): string {
  const trimmed = (serviceUrl ?? "").trim();
  if (trimmed === "") return LOOPBACK_CLOUD_API_BASE;
  return `${trimmed.replace(/\/+$/, "")}/api`;
}

/** Base of every account request and of the gateway provider. */
export const CLOUD_API_BASE: string = cloudApiBase(import.meta.env.VITE_TARVOLEN_CLOUD_URL as string | undefined);
