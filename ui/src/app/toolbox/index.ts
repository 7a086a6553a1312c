export { ToolboxView } from "./ToolboxView";
export { SkillsPanel, startChatFromToolbox } from "./skills/SkillsPanel";
export { SkillEditor, type SkillEditorProps } from "./skills/SkillEditor";
export { McpPanel } from "./mcp/McpPanel";
