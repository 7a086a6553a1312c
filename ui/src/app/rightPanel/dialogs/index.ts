// The dialogs the workspace section opens for the current folder.

export { MemoryListDialog, memoryListAgeLabel, type MemoryListDialogProps } from "./MemoryListDialog";
export { ProjectInstructionsDialog, type ProjectInstructionsDialogProps } from "./ProjectInstructionsDialog";
