// The right-hand panel of the main window.

export { RightPanel, activeHasMessages } from "./RightPanel";
