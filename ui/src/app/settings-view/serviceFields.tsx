// The fields every outside service's settings share: its secret key, which
// goes to the secret store and is never shown again once saved (the field
// only says whether one is there), its address, kept only when requests can
// go to it, and the line that tells how a check of the service went.

import { useState, type KeyboardEvent } from "react";
import { CheckCircle2, XCircle } from "lucide-react";
import { PROVIDER_FIELD_LIMITS, isUsableBaseUrl, useI18n } from "../../settings";
import { Button } from "../../components/Button";
import { Input } from "../../components/Input";
import { ErrorDetails } from "./ErrorDetails";

export function onEnter(action: () => void) {
  return (event: KeyboardEvent<HTMLInputElement>) => {
    if (event.key === "Enter" && !event.nativeEvent.isComposing) {
      event.preventDefault();
      action();
    }
  };
}

export interface KeyFieldProps {
  /** Whether a key is held now. */
  saved: boolean;
  /** The stored key could not be decrypted at start. */
  decryptFailed?: boolean;
  onSave(key: string): void;
  onRemove(): void;
  /** Prefix of the test ids: "<prefix>-key-input", "-key-save", "-key-remove", "-key-status". */
  testIdPrefix: string;
  label?: string;
}

export function KeyField({ saved, decryptFailed = false, onSave, onRemove, testIdPrefix, label }: KeyFieldProps) {
  const { t } = useI18n();
  const s = t.settings;
  const [draft, setDraft] = useState("");

  const save = () => {
    const key = draft.trim();
    if (key === "") return;
    onSave(key);
    setDraft("");
  };

  return (
    <div>
      <div className="mb-1 flex items-center gap-2 text-[12px] font-medium text-tarvolen-text-secondary">
        {label ?? s.apiKey}
        <span data-testid={`${testIdPrefix}-key-status`} className={saved ? "text-tarvolen-success" : "text-tarvolen-text-muted"}>
          {saved ? s.configured : s.notConfigured}
        </span>
      </div>
      <div className="flex gap-2">
        <Input
          type="password"
          data-testid={`${testIdPrefix}-key-input`}
          autoComplete="off"
          spellCheck={false}
          value={draft}
          maxLength={PROVIDER_FIELD_LIMITS.apiKey}
          aria-label={label ?? s.apiKey}
          placeholder={saved ? "••••••••••••" : s.apiKeyPlaceholder}
          onChange={(event) => setDraft(event.target.value)}
          onKeyDown={onEnter(save)}
        />
        <Button size="sm" className="h-9" data-testid={`${testIdPrefix}-key-save`} disabled={draft.trim() === ""} onClick={save}>
          {t.common.save}
        </Button>
        {saved && (
          <Button variant="outline" size="sm" className="h-9" data-testid={`${testIdPrefix}-key-remove`} onClick={onRemove}>
            {t.common.delete}
          </Button>
        )}
      </div>
      <div className="mt-1 text-[11px] text-tarvolen-text-muted">{decryptFailed && !saved ? s.apiKeyDecryptFailed : s.apiKeyDesc}</div>
    </div>
  );
}

export interface AddressFieldProps {
  value: string;
  onCommit(address: string): void;
  testId: string;
  label?: string;
  placeholder?: string;
  /** Shown under a usable address. */
  hint?: string;
}

export function AddressField({ value, onCommit, testId, label, placeholder, hint }: AddressFieldProps) {
  const { t } = useI18n();
  const s = t.settings;
  const [draft, setDraft] = useState(value);
  // Only an address requests can go to is kept; the field says why otherwise.
  const usable = isUsableBaseUrl(draft);
  const commit = () => {
    if (usable && draft.trim() !== value) onCommit(draft);
  };
  return (
    <div>
      <div className="mb-1 text-[12px] font-medium text-tarvolen-text-secondary">{label ?? s.baseUrl}</div>
      <Input
        data-testid={testId}
        spellCheck={false}
        value={draft}
        maxLength={PROVIDER_FIELD_LIMITS.baseUrl}
        aria-label={label ?? s.baseUrl}
        aria-invalid={!usable}
        className={usable ? undefined : "border-tarvolen-danger focus-visible:border-tarvolen-danger"}
        placeholder={placeholder ?? s.baseUrlPlaceholder}
        onChange={(event) => setDraft(event.target.value)}
        onBlur={commit}
        onKeyDown={onEnter(commit)}
      />
      {!usable ? (
        <div data-testid={`${testId}-error`} className="mt-1 text-[11px] text-tarvolen-danger">
          {s.baseUrlInvalid}
        </div>
      ) : (
        hint && <div className="mt-1 text-[11px] text-tarvolen-text-muted">{hint}</div>
      )}
    </div>
  );
}

/** A check's outcome: one line, green or red, with a failure's raw words under "Details". */
export function CheckResultLine({ ok, text, detail, testId }: { ok: boolean; text: string; detail?: string | undefined; testId: string }) {
  return (
    <>
      <div
        data-testid={testId}
        data-ok={ok}
        className={`mt-1.5 flex items-start gap-1 text-[12px] [overflow-wrap:anywhere] ${ok ? "text-tarvolen-success" : "text-tarvolen-danger"}`}
      >
        {ok ? <CheckCircle2 className="mt-px size-3.5 shrink-0" /> : <XCircle className="mt-px size-3.5 shrink-0" />}
        <span>{text}</span>
      </div>
      {detail && (
        <div className="mt-1 flex flex-col items-start gap-1 pl-[18px]">
          <ErrorDetails detail={detail} testId={`${testId.replace(/-result$/, "")}-details`} />
        </div>
      )}
    </>
  );
}
