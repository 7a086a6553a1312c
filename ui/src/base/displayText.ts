// Texts that came from outside (a server's error, an echoed address) as the
// interface shows them: never more than a screenful, whatever arrived.

export const DISPLAY_TEXT_CHARS = 300;

/** The text cut to `max` characters, saying how much was left out. */
export function shortenForDisplay(text: string, max = DISPLAY_TEXT_CHARS): string {
  if (text.length <= max) return text;
  return `${text.slice(0, max)}… (${text.length - max} more characters)`;
}
