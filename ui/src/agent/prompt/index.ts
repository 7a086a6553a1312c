// The system prompt: its sections, their fixed texts, and the rules files.

export {
  buildSystemPromptSections,
  formatPromptTime,
  joinPromptSections,
  mergePromptSections,
  type IMContext,
  type SystemPromptSection,
} from "./systemPrompt";
export { loadProjectRules } from "./projectRules";
export { availableAgentsText, availableSkillsText, cutText, skillsListBudget } from "./catalogue";
export {
  defaultPersonaText,
  imCapabilityText,
  skillsGuidanceText,
  workingMethodText,
} from "./texts";
