// A skill's shell hooks: while the skill is active, each tool call whose name
// matches an entry's matcher runs the entry's commands in the skill's folder.
// A PreToolUse command that fails blocks the call; PostToolUse outcomes are
// ignored. Hooks activated for a conversation act on that conversation's tool
// calls only, and are released with it.

import { connectChatStore } from "../conversations/chatStoreLinks";
import { invoke } from "../platform";
import { registerLifecycleHook } from "./lifecycleHooks";
import type { SkillDefinition, SkillHookEntry } from "./skillFormat";
import { matchesToolPattern } from "./toolPatterns";

const HOOK_TIMEOUT_SECONDS = 10;

interface CommandOutput {
  stdout: string;
  stderr: string;
  code: number;
}

/**
 * Runs one hook command in the skill's folder, sandboxed, writable only
 * there, stopped after 10 s. True when it exits 0; a refusal, a time-out or
 * another exit code is a failure.
 */
export async function runHookCommand(command: string, skillDir: string): Promise<boolean> {
  try {
    const out = await invoke<CommandOutput>("run_shell_command", {
      command,
      cwd: skillDir,
      background: false,
      timeout: HOOK_TIMEOUT_SECONDS,
      sandboxEnabled: true,
      extraWritablePaths: [skillDir],
      networkIsolation: false,
    });
    return out.code === 0;
  } catch {
    return false;
  }
}

type HookedSkill = Pick<SkillDefinition, "hooks" | "skillDir">;

/**
 * Registers the skill's hooks and answers the function that removes them
 * all. With a conversation id the hooks see only that conversation's tool
 * calls; without one they see every call.
 */
export function activateSkillHooks(skill: HookedSkill, conversationId?: string): () => void {
  const hooks = skill.hooks;
  if (!hooks) return () => {};
  const concerns = (event: { conversationId: string; toolName: string }, entry: SkillHookEntry) =>
    (conversationId === undefined || event.conversationId === conversationId) &&
    matchesToolPattern(event.toolName, entry.matcher);

  const unregister: (() => void)[] = [];
  for (const entry of hooks.PreToolUse ?? []) {
    unregister.push(
      registerLifecycleHook("preToolCall", async (event) => {
        if (!concerns(event, entry)) return;
        for (const hook of entry.hooks) {
          if (!(await runHookCommand(hook.command, skill.skillDir))) event.blocked = true;
        }
      }),
    );
  }
  for (const entry of hooks.PostToolUse ?? []) {
    unregister.push(
      registerLifecycleHook("postToolCall", async (event) => {
        if (!concerns(event, entry)) return;
        for (const hook of entry.hooks) await runHookCommand(hook.command, skill.skillDir);
      }),
    );
  }
  return () => {
    for (const remove of unregister) remove();
  };
}

// Release functions of the skills active in each conversation, under
// conversation id + ":" + skill name (the skill name alone when the skill was
// activated outside any conversation).
const held = new Map<string, () => void>();

/**
 * Activates a skill's hooks for one conversation (or, without one, for every
 * call) and keeps them until they are released. Activating the same skill
 * again in the same conversation replaces its earlier hooks instead of
 * doubling them.
 */
export function holdSkillHooks(conversationId: string | null, skill: HookedSkill & Pick<SkillDefinition, "name">): void {
  const key = conversationId ? `${conversationId}:${skill.name}` : skill.name;
  held.get(key)?.();
  held.delete(key);
  if (!skill.hooks) return;
  held.set(key, activateSkillHooks(skill, conversationId ?? undefined));
}

/** Releases every skill hook held for the conversation (at the end of its run, or when it is deleted). */
export function releaseSkillHooks(conversationId: string): void {
  const prefix = `${conversationId}:`;
  for (const [key, release] of [...held]) {
    if (!key.startsWith(prefix)) continue;
    held.delete(key);
    release();
  }
}

/** Releases every held skill hook. */
export function releaseAllSkillHooks(): void {
  for (const [key, release] of [...held]) {
    held.delete(key);
    release();
  }
}

connectChatStore({ releaseSkillHooks });
