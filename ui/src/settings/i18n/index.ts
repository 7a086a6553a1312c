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

/**
 * Where the resolved language is left for the pages without modules (the computer-use stop button
 * and overlay share this page's origin and storage, not its code).
 */
export const PAGE_LOCALE_KEY = "tarvolen.locale";

function sharePageLocale(): void {
  try {
    globalThis.localStorage?.setItem(PAGE_LOCALE_KEY, getLocale());
  } catch {
    // Without storage the small pages keep their built-in Chinese texts.
  }
}

/** Stores a new setting and tells every listener; the same setting again changes nothing. */
export function setLocaleSetting(setting: LanguageSetting): void {
  if (setting === currentSetting) return;
  currentSetting = setting;
  sharePageLocale();
  for (const listener of [...listeners]) listener();
}

/** Stores the setting loaded with the settings record, without telling anyone. */
export function initLocaleSetting(setting: LanguageSetting): void {
  currentSetting = setting;
  sharePageLocale();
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

/**
 * A text that depends on a number may hold its forms as "singular|plural" (English does; Chinese has
 * one form). Picks the form the language's plural rules give for count; a text without "|" is kept.
 */
export function pluralForm(text: string, count: number, locale: Locale = getLocale()): string {
  const bar = text.indexOf("|");
  if (bar < 0) return text;
  return new Intl.PluralRules(locale).select(count) === "one" ? text.slice(0, bar) : text.slice(bar + 1);
}

/** The form of the template for count, with its placeholders filled. */
export function formatCount(template: string, count: number, values?: Readonly<Record<string, unknown>>, locale: Locale = getLocale()): string {
  return formatMessage(pluralForm(template, count, locale), values);
}

type GeneratedServiceName = "customApiOpenai" | "customApiAnthropic";
const GENERATED_SERVICE_NAMES: readonly GeneratedServiceName[] = ["customApiOpenai", "customApiAnthropic"];

/**
 * A provider's or model's name as the interface shows it: the gateway's stored Chinese name ("塔沃AI")
 * reads as the product's name in the current language, and a name the interface gave an added service
 * ("Custom OpenAI-compatible service 2") reads in the current language whichever language gave it.
 */
export function productNameForDisplay(name: string): string {
  const messages = getMessages();
  if (name === zhCN.common.appName) return messages.common.appName;
  for (const key of GENERATED_SERVICE_NAMES) {
    for (const given of [zhCN.settings[key], enUS.settings[key]]) {
      if (name === given) return messages.settings[key];
      const suffix = name.startsWith(`${given} `) ? name.slice(given.length) : "";
      if (/^ [0-9]+$/.test(suffix)) return messages.settings[key] + suffix;
    }
  }
  return name;
}

export interface I18n {
  t: Messages;
  locale: Locale;
  setting: LanguageSetting;
  format: typeof formatMessage;
  /** `formatCount` in the component's language. */
  plural: (template: string, count: number, values?: Readonly<Record<string, unknown>>) => string;
}

/** The dictionary for a component; the component re-renders whenever the setting changes. */
export function useI18n(): I18n {
  const setting = useSyncExternalStore(subscribeLocale, getLocaleSetting, getLocaleSetting);
  const locale = resolveLocale(setting);
  return { t: DICTIONARIES[locale], locale, setting, format: formatMessage, plural: (template, count, values) => formatCount(template, count, values, locale) };
}
