// The identity of this installation, shown and exported by the diagnostics,
// and the interface's version. The identifier is random, made once and kept
// in local storage: it says nothing about the machine, and clearing local
// storage makes a new one.

/** The interface's version, as the update check and the About panel show it. */
export const APP_VERSION = "0.1.2";

export const DEVICE_ID_KEY = "tarvolen_device_id";

/** The installation's identifier (a random version-4 UUID), made on first use. */
export function getDeviceId(): string {
  const stored = localStorage.getItem(DEVICE_ID_KEY);
  if (stored) return stored;
  const id = crypto.randomUUID();
  localStorage.setItem(DEVICE_ID_KEY, id);
  return id;
}
