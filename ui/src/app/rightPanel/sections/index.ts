// The sections of the right-hand panel.

export { ActivitySection, ACCESSED_FILES_SHOWN } from "./ActivitySection";
export { ConnectorsSection, type ConnectorsSectionProps, type ConnectorView } from "./ConnectorsSection";
export { OperatedFilesList, FILES_SHOWN_FOLDED } from "./OperatedFilesList";
export { ProgressSection, latestPlan } from "./ProgressSection";
export { WorkspaceSection } from "./WorkspaceSection";
export { mcpServerOf, shownContent, summarizeActivity, toolDisplayName, type AccessedFileEntry, type ActivitySummary } from "./activityModel";
export { fileIcon, operatedFileEntries, type OperatedFileEntry } from "./operatedFilesModel";
