// Which file the right-hand panel previews. Any view opens a preview by
// path; the panel shows it while a path is set.

import { create } from "zustand";

export interface PreviewState {
  previewFilePath: string | null;
  openPreview(path: string): void;
  closePreview(): void;
}

export const usePreviewStore = create<PreviewState>()((set) => ({
  previewFilePath: null,
  openPreview: (path) => set({ previewFilePath: path }),
  closePreview: () => set({ previewFilePath: null }),
}));
