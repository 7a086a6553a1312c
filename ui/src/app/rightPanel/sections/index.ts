// The sections of the right-hand panel, and the link the MCP client connects.

export { ActivitySection, ACCESSED_FILES_SHOWN } from "./ActivitySection";
export { ConnectorsSection, type ConnectorsSectionProps } from "./ConnectorsSection";
export { OperatedFilesList, FILES_SHOWN_FOLDED } from "./OperatedFilesList";
export { ProgressSection, latestPlan } from "./ProgressSection";
export { WorkspaceSection } from "./WorkspaceSection";
export { mcpServerOf, shownContent, summarizeActivity, toolDisplayName, type AccessedFileEntry, type ActivitySummary } from "./activityModel";
export { fileIcon, operatedFileEntries, type OperatedFileEntry } from "./operatedFilesModel";
export {
  connectPanelSections,
  panelSectionLinks,
  resetPanelSectionLinks,
  type McpServerStatus,
  type McpServerView,
  type McpStoreView,
  type PanelSectionLinks,
} from "./sectionLinks";
