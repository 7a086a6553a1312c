// Extracts a fetched page's article away from the window; the page that
// asked ends this worker when it takes too long.

import { extractArticleHere } from "./articleExtract";
import type { ArticleReply } from "./webTools";

const scope = self as unknown as {
  onmessage: ((event: MessageEvent<{ html: string; pageUrl: string }>) => void) | null;
  postMessage(message: ArticleReply): void;
};

scope.onmessage = (event) => {
  void extractArticleHere(event.data.html, event.data.pageUrl).then(
    (markdown) => scope.postMessage({ markdown }),
    () => scope.postMessage({ markdown: null }),
  );
};
