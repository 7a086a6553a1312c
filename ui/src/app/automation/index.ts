// The automation view: scheduled tasks and triggers.

export { AutomationView } from "./AutomationView";
