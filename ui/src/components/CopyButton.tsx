import { useEffect, useState } from "react";
import { Check, Copy } from "lucide-react";
import { clipboard } from "../platform";

/** Copies `text` to the clipboard; a check mark shows for two seconds after. */
export function CopyButton({ text, label, testId }: { text: string; label?: string; testId?: string }) {
  const [copied, setCopied] = useState(false);
  useEffect(() => {
    if (!copied) return;
    const timer = setTimeout(() => setCopied(false), 2000);
    return () => clearTimeout(timer);
  }, [copied]);
  return (
    <button
      type="button"
      aria-label={label}
      title={label}
      data-testid={testId}
      onClick={() => void clipboard.writeText(text).then(() => setCopied(true), () => undefined)}
      className="rounded-md p-1.5 text-tarvolen-text-muted outline-none hover:bg-tarvolen-bg-hover focus-visible:ring-2 focus-visible:ring-tarvolen-clay-ring"
    >
      {copied ? <Check className="size-3.5 text-green-600" /> : <Copy className="size-3.5" />}
    </button>
  );
}
