// The page's root element names the operating system the host reports, for the
// styles that differ by it (the font list: see styles/index.css).

import { os } from "../platform";

/** Sets data-platform on the root element; a page without the host's API is left unmarked. */
export function markPagePlatform(root: HTMLElement = document.documentElement, platform: () => string = os.platform): void {
  try {
    root.dataset.platform = platform();
  } catch {
    // Outside the application window (a test page) the default styles apply.
  }
}
