import { act, createElement } from "react";
import { createRoot } from "react-dom/client";
import { afterEach, describe, expect, it, vi } from "vitest";
import { enUS } from "./en-US";
import {
  formatCount,
  formatMessage,
  getLocale,
  getMessages,
  initLocaleSetting,
  PAGE_LOCALE_KEY,
  pluralForm,
  productNameForDisplay,
  resolveLocale,
  setLocaleSetting,
  subscribeLocale,
  useI18n,
} from "./index";
import { zhCN } from "./zh-CN";
import { TARVOLEN_LABEL } from "../providers";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

afterEach(() => {
  initLocaleSetting("system");
  vi.unstubAllGlobals();
});

type Tree = { [key: string]: string | string[] | Tree };

/** Every text of a dictionary by its dotted path (list items as path[i]). */
function leaves(tree: Tree, prefix = ""): Map<string, string> {
  const out = new Map<string, string>();
  for (const [key, value] of Object.entries(tree)) {
    const path = prefix ? `${prefix}.${key}` : key;
    if (typeof value === "string") out.set(path, value);
    else if (Array.isArray(value)) value.forEach((item, i) => out.set(`${path}[${i}]`, item));
    else for (const [p, text] of leaves(value, path)) out.set(p, text);
  }
  return out;
}

const placeholders = (text: string) => [...text.matchAll(/\{([A-Za-z0-9_]+)\}/g)].map((m) => m[1]).sort();

const PLACEHOLDER_NAMES = new Set(
  "seconds remaining unit date used limit input output total status tokens days count age lines n size error name latency when pass warn fail builtin user version scrubbed current shown time context path query url".split(
    " ",
  ),
);

describe("the two dictionaries", () => {
  const zh = leaves(zhCN as unknown as Tree);
  const en = leaves(enUS as unknown as Tree);

  it("have the same keys at every depth, in the same order", () => {
    expect([...en.keys()]).toEqual([...zh.keys()]);
    expect(Object.keys(zhCN)).toHaveLength(32);
  });

  it("give each text the same placeholders in both languages, from the known names only", () => {
    // An English text with a singular and a plural form has the placeholders in each form.
    const mismatched = [...zh].filter(([path, text]) => (en.get(path) ?? "").split("|").some((form) => placeholders(text).join() !== placeholders(form).join()));
    expect(mismatched).toEqual([]);
    const unknown = [...zh.values()].flatMap(placeholders).filter((name) => !PLACEHOLDER_NAMES.has(name));
    expect(unknown).toEqual([]);
  });

  it("leave no text empty", () => {
    const empty = [...zh, ...en].filter(([, text]) => text.trim() === "").map(([path]) => path);
    expect(empty).toEqual([]);
  });
});

describe("resolving the language", () => {
  it.each([
    ["zh-TW", "zh-CN"],
    ["zh", "zh-CN"],
    ["ZH-hk", "zh-CN"],
    ["fr-FR", "en-US"],
    ["en-GB", "en-US"],
    ["", "en-US"],
  ])("system with the language tag %j gives %s", (tag, expected) => {
    vi.stubGlobal("navigator", { language: tag });
    expect(resolveLocale("system")).toBe(expected);
  });

  it("falls back to the legacy user language", () => {
    vi.stubGlobal("navigator", { language: "", userLanguage: "zh-CN" });
    expect(resolveLocale("system")).toBe("zh-CN");
  });

  it("takes an explicit setting as it is, whatever the system says", () => {
    vi.stubGlobal("navigator", { language: "zh-CN" });
    expect(resolveLocale("en-US")).toBe("en-US");
    initLocaleSetting("en-US");
    expect(getLocale()).toBe("en-US");
    expect(getMessages().common.appName).toBe("Tarvolen AI");
  });

  it("follows a change of the system language at the next call", () => {
    vi.stubGlobal("navigator", { language: "en-US" });
    expect(getMessages().common.cancel).toBe("Cancel");
    vi.stubGlobal("navigator", { language: "zh-CN" });
    expect(getMessages().common.cancel).toBe("取消");
  });
});

describe("formatMessage", () => {
  it.each([
    ["{count} enabled", { count: 3 }, "3 enabled"],
    ["{count} enabled", { count: 0 }, "0 enabled"],
    ["{count} enabled", undefined, "{count} enabled"],
    ["{count} enabled", {}, "{count} enabled"],
    ["{pass} passed · {warn} warn", { pass: 2 }, "2 passed · {warn} warn"],
    ["{name} {name}", { name: "x" }, "x x"],
    ["{name}", { name: null }, "{name}"],
    ["{name}", { name: "{count}", count: 5 }, "{count}"],
    ["{ name } {na-me}", { name: "x" }, "{ name } {na-me}"],
  ])("%j with %j gives %j", (template, values, expected) => {
    expect(formatMessage(template, values)).toBe(expected);
  });

  it("does not take a value from the object's prototype", () => {
    expect(formatMessage("{toString}", {})).toBe("{toString}");
  });
});

describe("changing the setting", () => {
  it("tells the listeners once per real change", () => {
    const listener = vi.fn();
    const unsubscribe = subscribeLocale(listener);
    setLocaleSetting("en-US");
    setLocaleSetting("en-US");
    setLocaleSetting("zh-CN");
    unsubscribe();
    setLocaleSetting("system");
    expect(listener).toHaveBeenCalledTimes(2);
  });

  it("re-renders a component that uses the dictionary", async () => {
    function Label() {
      const { t, locale, format } = useI18n();
      return createElement("span", { "data-locale": locale }, format(t.settings.enabledCount, { count: 2 }));
    }
    initLocaleSetting("zh-CN");
    const container = document.createElement("div");
    const root = createRoot(container);
    await act(async () => root.render(createElement(Label)));
    expect(container.textContent).toBe("2 个已启用");

    await act(async () => setLocaleSetting("en-US"));
    expect(container.textContent).toBe("2 enabled");
    expect(container.querySelector("span")?.dataset.locale).toBe("en-US");
    act(() => root.unmount());
  });
});

describe("counted texts", () => {
  it.each([
    [enUS.chat.usageChipRequests, 1, {}, "request"],
    [enUS.chat.usageChipRequests, 2, {}, "requests"],
    [enUS.chat.usageChipRequests, 0, {}, "requests"],
    [enUS.settings.modelsCount, 1, { count: 1 }, "1 model"],
    [enUS.settings.modelsCount, 13, { count: 13 }, "13 models"],
    [enUS.settings.fetchModelsSuccess, 1, { count: 1 }, "Found 1 model"],
    [enUS.schedule.totalRuns, 1, { count: 1 }, "1 total run"],
    [enUS.trigger.totalRunsCount, 1, { n: 1 }, "1 run"],
    [enUS.trigger.totalRunsCount, 5, { n: 5 }, "5 runs"],
    [enUS.imChannel.infoBarRounds, 1, {}, "round"],
    [enUS.imChannel.infoBarRounds, 3, {}, "rounds"],
  ])("English %s for %d reads in its number", (template, count, values, expected) => {
    expect(formatCount(template, count, values, "en-US")).toBe(expected);
  });

  it("Chinese has one form, and a text without forms is kept whole", () => {
    expect(formatCount(zhCN.settings.modelsCount, 1, { count: 1 }, "zh-CN")).toBe("1 个模型");
    expect(pluralForm("Found", 1, "en-US")).toBe("Found");
  });

  it("only English texts carry forms, always exactly two", () => {
    // A sample pattern and the command reasons (which name shell operators) are not forms.
    const verbatim = (path: string) => path === "trigger.regexPlaceholder" || path.startsWith("commandConfirm.reasons.");
    for (const [path, text] of leaves(zhCN as unknown as Tree)) if (!verbatim(path)) expect(text.includes("|"), path).toBe(false);
    for (const [path, text] of leaves(enUS as unknown as Tree)) if (!verbatim(path) && text.includes("|")) expect(text.split("|"), path).toHaveLength(2);
  });

  it("the resolved language is left in the page storage for the stop button and the overlay", () => {
    initLocaleSetting("en-US");
    expect(localStorage.getItem(PAGE_LOCALE_KEY)).toBe("en-US");
    setLocaleSetting("zh-CN");
    expect(localStorage.getItem(PAGE_LOCALE_KEY)).toBe("zh-CN");
  });
});

describe("the gateway's stored name", () => {
  it.each([
    ["en-US", TARVOLEN_LABEL, "Tarvolen AI"],
    ["zh-CN", TARVOLEN_LABEL, "塔沃AI"],
    ["en-US", "DeepSeek", "DeepSeek"],
    ["en-US", "自定义 OpenAI 兼容服务", "Custom OpenAI-compatible service"],
    ["en-US", "自定义 Anthropic 兼容服务 3", "Custom Anthropic-compatible service 3"],
    ["zh-CN", "Custom OpenAI-compatible service 2", "自定义 OpenAI 兼容服务 2"],
    ["en-US", "自定义 OpenAI 兼容服务 for work", "自定义 OpenAI 兼容服务 for work"],
  ] as const)("in %s, %s reads %s", (locale, stored, shown) => {
    initLocaleSetting(locale);
    expect(productNameForDisplay(stored)).toBe(shown);
  });
});
