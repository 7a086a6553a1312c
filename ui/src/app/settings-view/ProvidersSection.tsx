// The model services besides the cloud gateway: which are in use, their API
// keys, addresses and models, and the checks that tell whether a service
// answers and which models it offers. A key goes to the secret store through
// the settings store and is never shown again once saved: the field only says
// whether one is there.

import { productNameForDisplay } from "../../settings/i18n";
import { useEffect, useRef, useState } from "react";
import { KeyRound, ListPlus, Loader2, PlugZap, Trash2 } from "lucide-react";
import {
  PROVIDER_FIELD_LIMITS,
  SECRET_KEYS,
  TARVOLEN_PROVIDER_ID,
  catalogModels,
  getCapabilityTags,
  useI18n,
  useSettingsStore,
  type ApiFormat,
  type ProviderSettings,
} from "../../settings";
import { KEYLESS_PROVIDER_IDS } from "../../settings/providerList";
import { Button } from "../../components/Button";
import { ConfirmDialog } from "../../components/ConfirmDialog";
import { Input } from "../../components/Input";
import { SelectMenu, type SelectGroup } from "../../components/SelectMenu";
import { Switch } from "../../components/Switch";
import { addToast } from "../../base/toastStore";
import { shortenForDisplay } from "../../base/displayText";
import { fetchProviderModels, LISTING_UNSUPPORTED_ERROR, NO_TEST_MODEL_ERROR, testProviderConnection } from "../../llm/providerChecks";
import type { ServiceErrorCause } from "../../llm/errors";
import { serviceErrorSentence } from "../../llm/serviceErrorText";
import { AddressField, CheckResultLine, KeyField, onEnter } from "./serviceFields";
import { ModelCard } from "./ModelCard";
import { takeProviderFocus } from "./providerFocus";
import { Card, DANGER_TEXT_BUTTON, HintBox, SectionHeader } from "./settingsUi";

const LOCAL_PROVIDER_IDS: readonly string[] = ["ollama", "lmstudio"];
const CUSTOM_CHOICE = "custom:";

/** Listed: every service but the gateway that the user turned on or added. */
export function listedProviders(providers: ProviderSettings[]): ProviderSettings[] {
  return providers
    .filter((p) => p.id !== TARVOLEN_PROVIDER_ID && (p.enabled || p.userAdded))
    .sort((a, b) => a.sortOrder - b.sortOrder);
}

/** A name no other provider shows (in either language it was given in): the base, else the base with the first free number. */
function uniqueName(base: string, providers: ProviderSettings[]): string {
  const taken = new Set(providers.map((p) => productNameForDisplay(p.name)));
  if (!taken.has(base)) return base;
  let n = 2;
  while (taken.has(`${base} ${n}`)) n++;
  return `${base} ${n}`;
}

function ApiKeyField({ provider }: { provider: ProviderSettings }) {
  const decryptFailed = useSettingsStore((st) => st.failedSecretKeys.includes(SECRET_KEYS.provider(provider.id)));
  const update = (apiKey: string) => useSettingsStore.getState().updateProvider(provider.id, { apiKey });
  return (
    <KeyField
      saved={provider.apiKey.trim() !== ""}
      decryptFailed={decryptFailed}
      onSave={update}
      onRemove={() => update("")}
      testIdPrefix="provider"
    />
  );
}

function BaseUrlField({ provider }: { provider: ProviderSettings }) {
  const { t } = useI18n();
  return (
    <AddressField
      value={provider.baseUrl}
      onCommit={(baseUrl) => useSettingsStore.getState().updateProvider(provider.id, { baseUrl })}
      testId="provider-base-url"
      {...(provider.source === "builtin" && { hint: t.settings.apiUrlNoChange })}
    />
  );
}

function ProviderModels({ provider }: { provider: ProviderSettings }) {
  const { t, plural } = useI18n();
  const s = t.settings;
  const activeModel = useSettingsStore((st) => st.activeModel);
  const [draft, setDraft] = useState("");
  const catalogue = new Set(catalogModels(provider.id).map((m) => m.id));

  const add = () => {
    const id = draft.trim();
    if (id === "") return;
    if (!provider.models.some((m) => m.id === id)) {
      useSettingsStore.getState().addModelToProvider(provider.id, { id, label: id, capabilities: getCapabilityTags(id) });
    }
    setDraft("");
  };

  return (
    <div>
      <div className="mb-1 flex items-center gap-2 text-[12px] font-medium text-tarvolen-text-secondary">
        {s.models}
        <span className="font-normal text-tarvolen-text-muted">{plural(s.modelsCount, provider.models.length, { count: provider.models.length })}</span>
      </div>
      {provider.models.length > 0 && (
        <div className="mb-2 grid grid-cols-[repeat(auto-fill,minmax(200px,1fr))] gap-2">
          {provider.models.map((model) => (
            <ModelCard
              key={model.id}
              testId="provider-model"
              model={model}
              selected={activeModel.providerId === provider.id && activeModel.modelId === model.id}
              onSelect={() => useSettingsStore.getState().selectModel(provider.id, model.id)}
              onRemove={catalogue.has(model.id) ? undefined : () => useSettingsStore.getState().removeModelFromProvider(provider.id, model.id)}
            />
          ))}
        </div>
      )}
      <Input
        data-testid="provider-model-add"
        spellCheck={false}
        value={draft}
        maxLength={PROVIDER_FIELD_LIMITS.modelId}
        aria-label={s.addModelManually}
        placeholder={s.addModelPlaceholder}
        onChange={(event) => setDraft(event.target.value)}
        onKeyDown={onEnter(add)}
      />
    </div>
  );
}

type CheckState =
  | { kind: "idle" }
  | { kind: "busy"; what: "test" | "models" }
  | { kind: "done"; ok: boolean; text: string; detail?: string };

/** The connection test and the model list of a service, from its card. */
function ProviderChecks({ provider }: { provider: ProviderSettings }) {
  const { t, format, plural } = useI18n();
  const s = t.settings;
  const [state, setState] = useState<CheckState>({ kind: "idle" });
  const busy = state.kind === "busy";
  const keyless = KEYLESS_PROVIDER_IDS.includes(provider.id);
  const name = productNameForDisplay(provider.name);

  // A cause the user can act on is one sentence naming this service; the raw words go under "Details".
  const failed = (result: { error?: string; cause?: ServiceErrorCause }, fallback: (error: string) => string): CheckState => {
    const raw = result.error ?? "";
    return result.cause
      ? { kind: "done", ok: false, text: serviceErrorSentence(result.cause, name, { keyless }), detail: shortenForDisplay(raw) }
      : { kind: "done", ok: false, text: fallback(shortenForDisplay(raw)) };
  };

  const test = async () => {
    setState({ kind: "busy", what: "test" });
    const result = await testProviderConnection(provider);
    setState(
      result.success
        ? { kind: "done", ok: true, text: format(s.validationSuccess, { latency: result.latencyMs }) }
        : result.error === NO_TEST_MODEL_ERROR
          ? // Nothing was sent: the check needs a model to ask, and says so rather than that the connection failed.
            { kind: "done", ok: false, text: s.validationNoModel }
          : failed(result, (error) => format(s.validationFailed, { error })),
    );
  };

  // Models the service lists are added beside the ones already there; none is taken away.
  const listModels = async () => {
    setState({ kind: "busy", what: "models" });
    const result = await fetchProviderModels(provider.baseUrl, provider.apiKey, provider.apiFormat);
    if (!result.success) {
      setState(
        result.error === LISTING_UNSUPPORTED_ERROR
          ? { kind: "done", ok: false, text: format(t.serviceError.listingUnsupported, { name }) }
          : failed(result, (error) => `${s.fetchModelsError}: ${error}`),
      );
      return;
    }
    const store = useSettingsStore.getState();
    const known = new Set((store.providers.find((p) => p.id === provider.id)?.models ?? []).map((m) => m.id));
    for (const model of result.models) if (!known.has(model.id)) store.addModelToProvider(provider.id, model);
    setState({ kind: "done", ok: true, text: plural(s.fetchModelsSuccess, result.models.length, { count: result.models.length }) });
  };

  return (
    <div>
      <div className="flex flex-wrap gap-2">
        <Button variant="outline" size="sm" data-testid="provider-test" disabled={busy} onClick={() => void test()}>
          {state.kind === "busy" && state.what === "test" ? <Loader2 className="size-3.5 animate-spin" /> : <PlugZap className="size-3.5" />}
          {state.kind === "busy" && state.what === "test" ? s.validating : s.validateConnection}
        </Button>
        {provider.apiFormat !== "anthropic" && (
          <Button variant="outline" size="sm" data-testid="provider-fetch-models" disabled={busy} onClick={() => void listModels()}>
            {state.kind === "busy" && state.what === "models" ? <Loader2 className="size-3.5 animate-spin" /> : <ListPlus className="size-3.5" />}
            {state.kind === "busy" && state.what === "models" ? s.fetchingModels : s.fetchModels}
          </Button>
        )}
      </div>
      {state.kind === "done" && <CheckResultLine ok={state.ok} text={state.text} detail={state.detail} testId="provider-check-result" />}
    </div>
  );
}

function ProviderCard({ provider }: { provider: ProviderSettings }) {
  const { t } = useI18n();
  const s = t.settings;
  const [confirming, setConfirming] = useState(false);
  const needsKey = !KEYLESS_PROVIDER_IDS.includes(provider.id);
  const card = useRef<HTMLDivElement>(null);
  const [focused, setFocused] = useState(false);

  // Opened from a failure that names this service: shown and marked for a moment.
  useEffect(() => {
    if (!takeProviderFocus(provider.id)) return;
    card.current?.scrollIntoView({ block: "center" });
    setFocused(true);
    const timer = setTimeout(() => setFocused(false), 2000);
    return () => clearTimeout(timer);
  }, [provider.id]);

  // A custom service goes with its key; a built-in one returns to the "add" list without its key.
  const remove = () => {
    setConfirming(false);
    const store = useSettingsStore.getState();
    if (provider.source === "custom") store.removeProvider(provider.id);
    else store.updateProvider(provider.id, { enabled: false, userAdded: false, apiKey: "" });
  };

  return (
    <div
      ref={card}
      data-testid="provider-card"
      data-provider-id={provider.id}
      data-focused={focused || undefined}
      className={`rounded-lg border p-3 transition-colors ${focused ? "border-tarvolen-clay ring-2 ring-tarvolen-clay-ring" : "border-tarvolen-border"}`}
    >
      <div className="mb-3 flex items-center gap-2">
        <span className="min-w-0 flex-1 truncate text-[14px] font-medium text-tarvolen-text-primary">{productNameForDisplay(provider.name)}</span>
        <Switch
          size="md"
          checked={provider.enabled}
          // Turned off, it stays in the list so it can be turned on again here.
          onChange={(on) => useSettingsStore.getState().updateProvider(provider.id, { enabled: on, userAdded: true })}
          aria-label={productNameForDisplay(provider.name)}
          data-testid="provider-enabled"
        />
        <Button variant="ghost" size="icon-sm" aria-label={s.deleteProvider} data-testid="provider-delete" onClick={() => setConfirming(true)}>
          <Trash2 className="size-4" />
        </Button>
      </div>
      <div className="flex flex-col gap-3">
        {needsKey && <ApiKeyField provider={provider} />}
        <BaseUrlField key={provider.baseUrl} provider={provider} />
        <ProviderModels provider={provider} />
        <ProviderChecks provider={provider} />
      </div>
      <ConfirmDialog
        open={confirming}
        title={s.deleteProvider}
        message={s.deleteProviderConfirm}
        confirmText={t.common.delete}
        cancelText={t.common.cancel}
        variant="danger"
        onConfirm={remove}
        onCancel={() => setConfirming(false)}
      />
    </div>
  );
}

export function ProvidersSection() {
  const { t } = useI18n();
  const s = t.settings;
  const providers = useSettingsStore((st) => st.providers);
  const [confirmingClear, setConfirmingClear] = useState(false);
  const listed = listedProviders(providers);
  const addable = providers.filter((p) => p.id !== TARVOLEN_PROVIDER_ID && p.source === "builtin" && !listed.includes(p));

  const groups: SelectGroup[] = [
    { label: s.cloudProviders, options: addable.filter((p) => !LOCAL_PROVIDER_IDS.includes(p.id)).map((p) => ({ value: p.id, label: p.name })) },
    { label: s.localProviders, options: addable.filter((p) => LOCAL_PROVIDER_IDS.includes(p.id)).map((p) => ({ value: p.id, label: p.name })) },
    {
      label: s.customProviders,
      options: [
        { value: `${CUSTOM_CHOICE}openai-compatible`, label: s.customApiOpenai },
        { value: `${CUSTOM_CHOICE}anthropic`, label: s.customApiAnthropic },
      ],
    },
  ].filter((group) => group.options.length > 0);

  const add = (choice: string) => {
    const store = useSettingsStore.getState();
    if (!choice.startsWith(CUSTOM_CHOICE)) {
      store.updateProvider(choice, { enabled: true, userAdded: true });
      return;
    }
    const apiFormat = choice.slice(CUSTOM_CHOICE.length) as ApiFormat;
    const base = apiFormat === "anthropic" ? s.customApiAnthropic : s.customApiOpenai;
    store.addProvider({
      source: "custom",
      name: uniqueName(base, store.providers),
      enabled: true,
      apiFormat,
      baseUrl: "",
      apiKey: "",
      models: [],
      userAdded: true,
    });
  };

  const clearAllKeys = async () => {
    setConfirmingClear(false);
    await useSettingsStore.getState().clearAllStoredKeys();
    addToast({ type: "success", title: s.clearAllKeysDone });
  };

  return (
    <Card testId="providers-section">
      <SectionHeader
        level="card"
        icon={KeyRound}
        title={s.apiConfig}
        description={s.apiKeyDesc}
        aside={
          <div className="w-48 shrink-0">
            <SelectMenu value="" onChange={add} options={groups} placeholder={s.addService} aria-label={s.addService} />
          </div>
        }
      />
      {listed.length === 0 ? (
        <HintBox testId="providers-empty" title={s.noProviders} hint={s.noProvidersHint} />
      ) : (
        <div className="flex flex-col gap-3">
          {listed.map((provider) => (
            <ProviderCard key={provider.id} provider={provider} />
          ))}
        </div>
      )}
      <div className="mt-4 flex justify-end">
        <button type="button" data-testid="clear-all-keys" className={DANGER_TEXT_BUTTON} onClick={() => setConfirmingClear(true)}>
          {s.clearAllKeys}
        </button>
      </div>
      <ConfirmDialog
        open={confirmingClear}
        title={s.clearAllKeys}
        message={s.clearAllKeysConfirm}
        confirmText={t.common.confirm}
        cancelText={t.common.cancel}
        variant="danger"
        onConfirm={() => void clearAllKeys()}
        onCancel={() => setConfirmingClear(false)}
      />
    </Card>
  );
}
