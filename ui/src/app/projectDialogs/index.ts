export { CreateProjectDialog, type CreateProjectDialogProps } from "./CreateProjectDialog";
export { ProjectSettingsDialog, type ProjectSettingsDialogProps } from "./ProjectSettingsDialog";
