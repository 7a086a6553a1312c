import { LoaderCircle } from "lucide-react";

export function PreviewSpinner() {
  return (
    <div data-testid="preview-loading" className="flex h-full items-center justify-center">
      <LoaderCircle className="size-6 animate-spin text-tarvolen-clay" />
    </div>
  );
}
