// Skills and agents: their file formats and registries, lifecycle and skill
// hooks, skill arguments and inline commands, the path guard, the workspace
// and the discovery store. The rest of the interface imports from here.

export {
  AgentLoader,
  SkillLoader,
  agentLoader,
  parseAgentFile,
  parseSkillFile,
  parseYaml,
  serializeAgentFile,
  serializeSkillFile,
  skillLoader,
  splitFrontMatter,
  stringifyYaml,
} from "./skillAgentRegistry";
export type {
  AgentDefinition,
  AgentFrontMatter,
  AgentMemory,
  AgentSummary,
  LocaleMap,
  SkillDefinition,
  SkillFrontMatter,
  SkillHookCommand,
  SkillHookEntry,
  SkillHooks,
  SkillSource,
  SkillSummary,
} from "./skillFormat";
export { AGENT_NAME_PATTERN } from "./skillFormat";
export { BUILTIN_AGENT_PATH, MAIN_AGENT_NAME } from "./builtinAgents";
export {
  registerLifecycleHook,
  runLifecycleHooks,
  type AgentEndEvent,
  type AgentStartEvent,
  type LifecycleEvent,
  type LifecycleEventOf,
  type LifecycleEventType,
  type LifecycleHookHandler,
  type LifecycleHookRegistration,
  type PostToolCallEvent,
  type PreToolCallEvent,
  type TurnStartEvent,
} from "./lifecycleHooks";
export { activateSkillHooks, holdSkillHooks, releaseAllSkillHooks, releaseSkillHooks, runHookCommand } from "./skillHooks";
export {
  checkInputConstraint,
  compileAllowedTools,
  matchesToolPattern,
  parseToolPattern,
  wildcardMatch,
  type AllowedToolsPolicy,
  type ToolPattern,
} from "./toolPatterns";
export { expandInlineCommands, expandInvokedSkill, expandSkillArguments } from "./skillArguments";
export {
  checkListAccess,
  checkReadAccess,
  checkWriteAccess,
  getGrantedPaths,
  getWritableGrantPaths,
  grantPathAccess,
  listWriteAuthorizedPaths,
  revokeAuthorizedPath,
  revokePathAccess,
  type PathAccessResult,
  type PathCapability,
} from "./pathGuard";
export { WORKSPACE_STORAGE_KEY, useWorkspaceStore, workspaceDisplayName, type WorkspaceState } from "./workspaceStore";
export { useDiscoveryStore, type DiscoveryState } from "./discoveryStore";
