// The screen of a new task: the mascot (or the chosen agent), the set-up card
// when no model can be used yet, the composer, and scenario starters.

import { useState } from "react";
import { useChatStore } from "../../conversations/chatStore";
import { useStore } from "zustand";
import { isTarvolenProvider, useSettingsStore, type ProviderSettings } from "../../settings";
import { useI18n, type Messages } from "../../settings/i18n";
import { useDiscoveryStore } from "../../skills/discoveryStore";
import { cn } from "../../components/cn";
import { petPoseImages } from "../../components/mascot";
import { ChatInput } from "./ChatInput";
import { accountQuota } from "../../settings/account";
import type { OutgoingImage } from "./sendMessage";
import { useAppVersion } from "../useAppVersion";

export const SCENARIOS = ["office", "data", "content", "web", "schedule"] as const;
export type Scenario = (typeof SCENARIOS)[number];

type PromptKey = keyof Messages["chat"]["scenarioPrompts"];
type FullPromptKey = keyof Messages["chat"]["scenarioFullPrompts"];

/** The four prompts of a scenario (or the default four): the text shown and the text put in the composer. */
export function scenarioPrompts(t: Messages, scenario: Scenario | null): { shown: string; full: string }[] {
  const base = scenario ?? "default";
  return [1, 2, 3, 4].map((n) => {
    const key = `${base}${n}` as PromptKey;
    const shown = t.chat.scenarioPrompts[key];
    const full = Object.hasOwn(t.chat.scenarioFullPrompts, key) ? t.chat.scenarioFullPrompts[key as FullPromptKey] : shown;
    return { shown, full };
  });
}

export function ScenarioStarters({ selected, onSelect }: { selected: Scenario | null; onSelect: (scenario: Scenario | null) => void }) {
  const { t } = useI18n();
  const prompts = scenarioPrompts(t, selected);
  return (
    <div data-testid="scenario-starters" className="scenario-guide mt-5 w-full">
      <div className="flex flex-wrap justify-center gap-2">
        {SCENARIOS.map((scenario) => (
          <button
            key={scenario}
            type="button"
            onClick={() => onSelect(selected === scenario ? null : scenario)}
            className={cn(
              "rounded-full border px-3 py-1 text-[12.5px] transition-colors",
              selected === scenario
                ? "border-tarvolen-clay bg-tarvolen-clay-bg text-tarvolen-clay"
                : "border-tarvolen-border bg-white text-tarvolen-text-secondary hover:border-tarvolen-border-hover hover:bg-tarvolen-bg-subtle",
            )}
          >
            {t.chat.scenarios[scenario]}
          </button>
        ))}
      </div>
      <div className="mt-5 flex items-center gap-3 text-[11.5px] text-tarvolen-text-muted">
        <div className="h-px flex-1 bg-tarvolen-border" />
        {t.chat.trySaying}
        <div className="h-px flex-1 bg-tarvolen-border" />
      </div>
      <div key={selected ?? "default"} className="mt-3 grid grid-cols-1 gap-2 sm:grid-cols-2">
        {prompts.map((prompt) => (
          <button
            key={prompt.shown}
            type="button"
            onClick={() => useChatStore.getState().setPendingInput(prompt.full)}
            className="scenario-prompt-item rounded-xl border border-tarvolen-border bg-white/70 px-3 py-2 text-left text-[13px] text-tarvolen-text-secondary transition-colors hover:border-tarvolen-border-hover hover:bg-white hover:text-tarvolen-text-primary"
          >
            “{prompt.shown}”
          </button>
        ))}
      </div>
    </div>
  );
}

/**
 * Whether no model can be used yet: no enabled provider has a key, is a local
 * server, or is the account's service with a signed-in account. The catalogue
 * lists every known provider, disabled until the user sets it up, so only the
 * enabled ones count.
 */
export function needsModelSetup(providers: readonly ProviderSettings[], signedIn: boolean): boolean {
  return !providers.some(
    (p) => p.enabled && (p.apiKey.trim() !== "" || p.id === "ollama" || p.id === "lmstudio" || (isTarvolenProvider(p.id) && signedIn)),
  );
}

function localized(map: Record<string, string> | undefined, locale: string): string | undefined {
  return map?.[locale];
}

export function WelcomeScreen({ onSend }: { onSend: (text: string, images?: OutgoingImage[], workspacePath?: string | null) => boolean | void }) {
  const { t, locale } = useI18n();
  const pendingAgent = useChatStore((s) => s.pendingAgentName);
  const agent = useDiscoveryStore((s) => (pendingAgent ? s.agents.find((a) => a.name === pendingAgent) : undefined));
  const providers = useSettingsStore((s) => s.providers);
  const [scenario, setScenario] = useState<Scenario | null>(null);
  const [hasText, setHasText] = useState(false);
  const version = useAppVersion();
  const signedIn = useStore(accountQuota, (account) => account.accessToken !== "");
  const needsKey = needsModelSetup(providers, signedIn);
  const placeholderKey = scenario ? (`${scenario}Placeholder` as keyof Messages["chat"]["scenarioPlaceholders"]) : null;

  return (
    <div data-testid="welcome-screen" className="flex h-full flex-col items-center overflow-y-auto px-6">
      <div className="flex w-full max-w-[680px] flex-1 flex-col items-center justify-center py-10">
        {agent ? (
          <div className="flex flex-col items-center text-center">
            <div className="flex size-16 items-center justify-center rounded-2xl bg-white text-4xl shadow-xs">{agent.avatar || "🤖"}</div>
            <h1 className="mt-3 mb-0 text-[22px] font-semibold text-tarvolen-text-primary">{localized(agent.displayNames, locale) ?? agent.name}</h1>
            <p className="mt-1 mb-0 text-[13.5px] text-tarvolen-text-tertiary">{localized(agent.descriptions, locale) ?? agent.description}</p>
            {(localized(agent.intros, locale) ?? agent.intro) && (
              <p className="mt-2 mb-0 max-w-[520px] text-[13px] leading-relaxed text-tarvolen-text-secondary">{localized(agent.intros, locale) ?? agent.intro}</p>
            )}
          </div>
        ) : (
          <div className="flex flex-col items-center text-center">
            <img src={petPoseImages.relaxed} alt="" className="size-28 select-none" draggable={false} />
            <h1 className="mt-2 mb-0 text-[24px] font-semibold tracking-wide text-tarvolen-text-primary">{t.chat.welcomeTitle}</h1>
            <p className="mt-2 mb-0 text-[13.5px] text-tarvolen-text-tertiary">{t.chat.welcomeSubtitle}</p>
          </div>
        )}
        {needsKey && (
          <div data-testid="setup-card" className="mt-6 flex w-full items-center gap-3 rounded-2xl border border-tarvolen-clay-20 bg-tarvolen-clay-5 px-4 py-3">
            <div className="min-w-0 flex-1">
              <div className="text-[13.5px] font-medium text-tarvolen-text-primary">{t.chat.setupRequired}</div>
              <div className="mt-0.5 text-[12.5px] text-tarvolen-text-tertiary">{t.chat.setupRequiredDesc}</div>
            </div>
            <button
              type="button"
              onClick={() => useSettingsStore.getState().openSystemSettings("ai-services")}
              className="shrink-0 rounded-lg bg-tarvolen-clay px-3 py-1.5 text-[12.5px] font-medium text-white transition-colors hover:bg-tarvolen-clay-hover"
            >
              {t.chat.setupButton}
            </button>
          </div>
        )}
        <div className="mt-6 w-full">
          <ChatInput
            variant="welcome"
            onSend={onSend}
            scenarioPlaceholder={placeholderKey ? t.chat.scenarioPlaceholders[placeholderKey] : undefined}
            onInputChange={setHasText}
          />
        </div>
        {!hasText && <ScenarioStarters selected={scenario} onSelect={setScenario} />}
        <p className="mt-4 mb-0 h-4 text-center text-[11px] text-tarvolen-text-muted">
          {t.chat.disclaimer}
          {version !== null && (
            <>
              {" · "}
              {t.common.version} <span data-testid="app-version">{version}</span>
            </>
          )}
        </p>
      </div>
    </div>
  );
}
