// Execution records of the agent's runs and the router that fills them.

export * from "./types";
export { stepFiles, useExecutionStore, type ExecutionState } from "./executionStore";
export {
  createExecutionEventRouter,
  isErrorText,
  type ExecutionEventRouter,
  type ExecutionRouterDeps,
  type ToolUseInfo,
} from "./router";
export { restoreExecutionSteps, snapshotExecutionSteps } from "./snapshots";
export { extractSources, parseSearchJson, stripSourcesSection } from "./sources";
export { STEP_TEXTS, classifyTool, stepDetail, stepLabel, stepLanguage, type StepLanguage } from "./stepTexts";
