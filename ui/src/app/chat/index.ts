// The chat view and its parts: what the rest of the interface imports.

export { ChatView } from "./ChatView";
export { ChatInput, type ChatInputProps, type ComposerVariant } from "./ChatInput";
export { CommandConfirmDialog, type CommandConfirmDialogProps, type CommandConfirmInfo } from "./CommandConfirmDialog";
export {
  PermissionRequestDialog,
  type PermissionRequest,
  type PermissionRequestDialogProps,
  type PermissionRequestType,
} from "./PermissionRequestDialog";
export { TaskSteps, type TaskStepsProps } from "./TaskSteps";
export { FileAttachment } from "./cards/FileAttachment";
export { ImagePreviewCard } from "./cards/ImagePreviewCard";
export { SourcesList, type SourceResult } from "./cards/SourcesList";
export { SkillPatchCard, SkillProposalCard } from "./cards/SkillCards";
export { stopBackgroundTask, useBackgroundTasks, type BackgroundTaskView } from "./backgroundTasks";
export { runAgentLoop, sendChatMessage, setRunAgentLoop, startChatWithPrompt, type OutgoingImage, type RunAgentLoop } from "./sendMessage";
export { useProjectHintStore, PROJECT_HINT_STORAGE_KEY } from "./ProjectHint";
