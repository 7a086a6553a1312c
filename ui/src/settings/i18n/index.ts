// The interface's two languages. The setting ("system", "zh-CN" or "en-US")
// comes from the settings record; this module resolves it, hands out the
// dictionary, fills placeholders and lets components re-render on a change.

import { useSyncExternalStore } from "react";
import type { LanguageSetting } from "../types";
import { enUS } from "./en-US";
import { zhCN, type Messages } from "./zh-CN";

export type { Messages } from "./zh-CN";
export type Locale = "zh-CN" | "en-US";

const DICTIONARIES: Readonly<Record<Locale, Messages>> = { "zh-CN": zhCN, "en-US": enUS };

let currentSetting: LanguageSetting = "system";
const listeners = new Set<() => void>();

interface LegacyNavigator {
  userLanguage?: string;
}

/** The environment's preferred language tag: the web view's language, else its legacy user language, else "en". */
export function systemLanguageTag(): string {
  const nav: (Navigator & LegacyNavigator) | undefined = typeof navigator === "undefined" ? undefined : navigator;
  return nav?.language || nav?.userLanguage || "en";
}

/** "system" follows the environment: any Chinese tag (Traditional too) gives "zh-CN", anything else "en-US". */
export function resolveLocale(setting: LanguageSetting): Locale {
  if (setting === "zh-CN" || setting === "en-US") return setting;
  return systemLanguageTag().toLowerCase().startsWith("zh") ? "zh-CN" : "en-US";
}

export function getLocaleSetting(): LanguageSetting {
  return currentSetting;
}

/** The resolved language; resolved at every call, so a change of the system language shows at the next render. */
export function getLocale(): Locale {
  return resolveLocale(currentSetting);
}

/** The dictionary of the resolved language, for code outside components. */
export function getMessages(): Messages {
  return DICTIONARIES[getLocale()];
}

/** Stores a new setting and tells every listener; the same setting again changes nothing. */
export function setLocaleSetting(setting: LanguageSetting): void {
  if (setting === currentSetting) return;
  currentSetting = setting;
  for (const listener of [...listeners]) listener();
}

/** Stores the setting loaded with the settings record, without telling anyone. */
export function initLocaleSetting(setting: LanguageSetting): void {
  currentSetting = setting;
}

export function subscribeLocale(listener: () => void): () => void {
  listeners.add(listener);
  return () => {
    listeners.delete(listener);
  };
}

const PLACEHOLDER = /\{([A-Za-z0-9_]+)\}/g;

/** Replaces each "{name}" that has a value (not null, not undefined); every other placeholder stays as written. */
export function formatMessage(template: string, values?: Readonly<Record<string, unknown>>): string {
  if (!values) return template;
  return template.replace(PLACEHOLDER, (whole, name: string) => {
    const value = Object.hasOwn(values, name) ? values[name] : undefined;
    return value === undefined || value === null ? whole : String(value);
  });
}

export interface I18n {
  t: Messages;
  locale: Locale;
  setting: LanguageSetting;
  format: typeof formatMessage;
}

/** The dictionary for a component; the component re-renders whenever the setting changes. */
export function useI18n(): I18n {
  const setting = useSyncExternalStore(subscribeLocale, getLocaleSetting, getLocaleSetting);
  const locale = resolveLocale(setting);
  return { t: DICTIONARIES[locale], locale, setting, format: formatMessage };
}
