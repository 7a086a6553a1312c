export { AgentsPanel, type AgentsPanelProps } from "./AgentsPanel";
