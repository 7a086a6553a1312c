// Input routing, tool selection and the per-turn tool sections of the prompt.

export { routeInput, type InputRoute } from "./inputRouter";
export {
  CORE_TOOL_NAMES,
  KEYWORD_HINTS,
  keywordHints,
  markToolLoaded,
  rankToolsForSearch,
  selectTools,
  splitCoreDeferred,
  type InputValidator,
  type SelectionContext,
  type ToolSelection,
} from "./toolSelection";
export { activeSkillsText, deferredToolsText, mcpCapabilitiesText } from "./turnSections";
