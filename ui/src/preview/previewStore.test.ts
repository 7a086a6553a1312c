import { describe, expect, it } from "vitest";
import { usePreviewStore } from "./previewStore";

describe("usePreviewStore", () => {
  it("opens and closes the preview of a path", () => {
    usePreviewStore.getState().openPreview("/w/report.pdf");
    expect(usePreviewStore.getState().previewFilePath).toBe("/w/report.pdf");
    usePreviewStore.getState().closePreview();
    expect(usePreviewStore.getState().previewFilePath).toBeNull();
  });
});
