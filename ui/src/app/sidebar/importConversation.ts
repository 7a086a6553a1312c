// "Import session": a conversation export or a share bundle, picked through
// the system's file dialog and handed to the chat store.

import { useChatStore } from "../../conversations/chatStore";
import { dialog, errorText, fs } from "../../platform";
import { useSettingsStore } from "../../settings";
import { createLogger } from "../../base/logger";

const log = createLogger("Sidebar");

/** Answers the new conversation's id, or null when nothing was imported. */
export async function importConversationFromFile(): Promise<string | null> {
  try {
    const picked = await dialog.open({ multiple: false, filters: [{ name: "JSON", extensions: ["json"] }] });
    if (!picked) return null;
    const text = await fs.readTextFile(picked);
    const id = useChatStore.getState().importConversation(text);
    if (id) useSettingsStore.getState().setViewMode("chat");
    return id;
  } catch (error) {
    log.error("Import failed:", errorText(error));
    return null;
  }
}
