// The composer's decisions as plain functions: completion of "@agent" and
// "/skill", the message a send produces, the model button's label and the
// box's placeholder.

import type { Messages } from "../../settings/i18n";
import type { AppSettings } from "../../settings";
import { getActiveProvider, isProviderUsable, isTarvolenProvider } from "../../settings";
import type { AgentSummary, SkillSummary } from "../../skills/skillFormat";

export type CompletionMode = "agent" | "skill" | null;

export interface SelectedSkill {
  name: string;
  description: string;
  trigger?: string;
}

export interface SelectedAgent {
  name: string;
  description: string;
}

/** The main agent is the conversation itself and is never offered. */
export const MAIN_AGENT = "tarvolen";

export function completionMode(text: string, hasChip: boolean): CompletionMode {
  if (hasChip) return null;
  const trimmed = text.trim();
  if (trimmed.startsWith("@")) return "agent";
  if (trimmed.startsWith("/")) return "skill";
  return null;
}

/** The text after the "@" or "/" up to the first white space, in lower case. */
export function completionQuery(text: string): string {
  return text.trim().slice(1).split(/\s/, 1)[0].toLowerCase();
}

export function agentCandidates(agents: readonly AgentSummary[], disabled: readonly string[], query: string): AgentSummary[] {
  return agents.filter(
    (agent) =>
      agent.name !== MAIN_AGENT &&
      !disabled.includes(agent.name) &&
      (query === "" || agent.name.toLowerCase().includes(query) || agent.description.toLowerCase().includes(query)),
  );
}

export function skillCandidates(skills: readonly SkillSummary[], disabled: readonly string[], query: string): SkillSummary[] {
  return skills.filter((skill) => {
    if (skill.userInvocable === false || disabled.includes(skill.name)) return false;
    if (query === "") return true;
    return (
      skill.name.toLowerCase().includes(query) ||
      skill.description.toLowerCase().includes(query) ||
      (skill.tags ?? []).join(" ").toLowerCase().includes(query)
    );
  });
}

/**
 * A typed-out name that matches the only candidate exactly selects it: the
 * chip's name and the text that stays in the box. Null otherwise.
 */
export function exactCompletion(mode: CompletionMode, text: string, candidates: readonly { name: string }[]): { name: string; rest: string } | null {
  if (mode === null || candidates.length !== 1) return null;
  const pattern = mode === "skill" ? /^\/([a-z0-9-]+)(?:\s+([\s\S]*))?$/ : /^@(\S+)(?:\s+([\s\S]*))?$/;
  const match = pattern.exec(text.trimStart());
  if (!match || match[1] !== candidates[0].name) return null;
  return { name: match[1], rest: match[2] ?? "" };
}

export const ATTACHMENT_LINE = (path: string) => `[Attachment: \`${path}\`]`;

/** The message a send produces: attachment lines, the text, and the agent or skill in front. */
export function buildOutgoingText(text: string, files: readonly { path: string }[], agent: SelectedAgent | null, skill: SelectedSkill | null): string {
  const body = [...files.map((file) => ATTACHMENT_LINE(file.path)), text.trim()].filter((part) => part !== "").join("\n");
  const prefix = agent ? `@${agent.name}` : skill ? `/${skill.name}` : "";
  if (!prefix) return body;
  return body ? `${prefix} ${body}` : prefix;
}

export interface AccountFacts {
  accessToken: string;
  quota: { remaining: number } | null;
}

export interface ModelState {
  needsSignIn: boolean;
  quotaExhausted: boolean;
  /**
   * The gateway cannot be used now but a service the user set up can: the
   * composer then offers that service's models instead of the sign-in.
   */
  otherModelUsable: boolean;
}

/** A service besides the gateway that is switched on, has a model and its key (or needs none). */
export function hasUsableServiceModel(settings: AppSettings): boolean {
  return settings.providers.some((p) => !isTarvolenProvider(p.id) && p.enabled && p.models.length > 0 && isProviderUsable(p));
}

export function modelState(settings: AppSettings, account: AccountFacts): ModelState {
  const gateway = isTarvolenProvider(settings.activeModel.providerId);
  const needsSignIn = gateway && !account.accessToken;
  const quotaExhausted = gateway && account.quota !== null && account.quota.remaining <= 0;
  return {
    needsSignIn,
    quotaExhausted,
    otherModelUsable: (needsSignIn || quotaExhausted) && hasUsableServiceModel(settings),
  };
}

/** The model button's text. */
export function modelLabel(settings: AppSettings, state: ModelState, t: Messages): string {
  const provider = getActiveProvider(settings);
  if (!provider) return t.chat.noModelConfigured;
  if (state.otherModelUsable) return t.chat.chooseModel;
  if (state.needsSignIn) return t.tarvolen.modelLoginRequired;
  if (state.quotaExhausted) return t.tarvolen.modelQuotaExceeded;
  const id = settings.activeModel.modelId;
  const known = provider.models.find((model) => model.id === id);
  if (known?.label) return known.label;
  if (id) {
    const last = id.slice(id.lastIndexOf("/") + 1);
    return last.split("-").slice(0, 2).join(" ");
  }
  return "Claude";
}

export interface PlaceholderFacts {
  disabled?: boolean;
  running: boolean;
  state: ModelState;
  agent: SelectedAgent | null;
  skill: SelectedSkill | null;
  variant: "welcome" | "chat";
  scenarioPlaceholder?: string;
}

export function composerPlaceholder(facts: PlaceholderFacts, t: Messages): string {
  if (facts.disabled) return t.chat.inputPlaceholderBusy;
  if (facts.running) return t.chat.inputPlaceholderMidTask;
  if (facts.state.otherModelUsable) return t.chat.chooseModelPlaceholder;
  if (facts.state.needsSignIn) return t.tarvolen.chatLoginPlaceholder;
  if (facts.state.quotaExhausted) return t.tarvolen.chatQuotaPlaceholder;
  if (facts.agent) return facts.agent.description;
  if (facts.skill) return facts.skill.description;
  if (facts.variant === "welcome" && facts.scenarioPlaceholder) return facts.scenarioPlaceholder;
  return t.chat.inputPlaceholder;
}
