// The one sentence a failed service request shows, naming the service and
// the cause, with the failure's own words kept apart for "Details". Every
// screen that reports such a failure goes through here.

import { errorText } from "../platform";
import { formatMessage, getMessages, type Messages } from "../settings/i18n";
import { serviceErrorCause, type ServiceErrorCause } from "./errors";

export interface ServiceErrorView {
  cause: ServiceErrorCause | null;
  /** One sentence: the service and the cause, or the failure's own words when the cause is none we know. */
  text: string;
  /** The failure's own words, for "Details". */
  detail: string;
}

export interface ServiceErrorOptions {
  /** A service that takes no key: a refusal is then not about a key. */
  keyless?: boolean;
  /** A service whose address the user does not set (the update server): only the network is theirs to check. */
  addressFixed?: boolean;
  /** A service whose credential is the account's sign-in (the maker's gateway), not a key. */
  signIn?: boolean;
}

function template(cause: ServiceErrorCause, t: Messages["serviceError"], { keyless = false, addressFixed = false, signIn = false }: ServiceErrorOptions): string {
  switch (cause) {
    case "wrong-key":
      return signIn ? t.signInRefused : keyless ? t.refused : t.wrongKey;
    case "unreachable":
      return addressFixed ? t.unreachableFixedAddress : t.unreachable;
    case "no-network":
      return addressFixed ? t.noNetworkFixedAddress : t.noNetwork;
    case "not-found":
      return t.notFound;
    case "rate-limited":
      return t.rateLimited;
    case "server-error":
      return t.serverError;
    case "address-refused":
      return t.addressRefused;
  }
}


/** The sentence for a cause already known (a stored failure), in the interface's language now. */
export function serviceErrorSentence(cause: ServiceErrorCause, name: string, options: ServiceErrorOptions = {}): string {
  const text = formatMessage(template(cause, getMessages().serviceError, options), { name });
  return text.charAt(0).toUpperCase() + text.slice(1);
}

export function describeServiceError(error: unknown, name: string, options: ServiceErrorOptions = {}): ServiceErrorView {
  const cause = serviceErrorCause(error);
  const detail = errorText(error);
  return { cause, text: cause ? serviceErrorSentence(cause, name, options) : detail, detail };
}
