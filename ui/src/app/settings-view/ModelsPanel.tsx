// The models panel: which models of the maker's cloud gateway are used, one
// for conversations and one for image generation, chosen from the lists the
// gateway offers to the signed-in account; below it, the other model services
// with their keys and models.

import { useState } from "react";
import { Cloud, Image as ImageIcon, LogIn, MessageSquare, RefreshCw, type LucideIcon } from "lucide-react";
import { useStore } from "zustand";
import { errorText } from "../../platform";
import { fetchProviderModels } from "../../llm/providerChecks";
import { serviceErrorSentence } from "../../llm/serviceErrorText";
import { shortenForDisplay } from "../../base/displayText";
import { getMessages } from "../../settings/i18n";
import { ErrorDetails } from "./ErrorDetails";
import { TARVOLEN_PROVIDER_ID, useI18n, useSettingsStore, type ProviderModel } from "../../settings";
import { accountSignIn, type AccountSignIn } from "../../settings/account";
import { Button } from "../../components/Button";
import { cn } from "../../components/cn";
import { ModelCard } from "./ModelCard";
import { ProvidersSection } from "./ProvidersSection";
import { Card, HintBox, PanelHeader, SectionHeader } from "./settingsUi";

export type CloudModelKind = "chat" | "image";

/** Signed in: a token that is not blank and a session the account service accepted. */
export function isSignedIn(account: AccountSignIn): boolean {
  return account.accessToken.trim() !== "" && account.status === "authenticated";
}

/** A refresh's failure: its cause or the service's own text, or none (the section's fallback text is shown); the raw words under "Details". */
export interface RefreshFailure {
  text?: string;
  detail?: string;
}

/**
 * Fetches the gateway's models of one kind with the account's token and
 * stores them. A failure, or an empty answer, changes nothing and is answered.
 */
export async function refreshCloudModels(kind: CloudModelKind): Promise<RefreshFailure | null> {
  const gateway = useSettingsStore.getState().providers.find((p) => p.id === TARVOLEN_PROVIDER_ID);
  if (!gateway) return {};
  const token = accountSignIn.getState().accessToken.trim();
  try {
    const result = await fetchProviderModels(
      gateway.baseUrl,
      token,
      gateway.apiFormat,
      kind === "chat" ? { kind: "chat" } : { kind: "image", filterOpenAIUtilityModels: false },
    );
    // A cause is named with the service; a refused token is the account's matter, which the section's own text covers.
    if (!result.success && result.cause && result.cause !== "wrong-key") {
      return { text: serviceErrorSentence(result.cause, getMessages().common.appName), ...(result.error && { detail: result.error }) };
    }
    if (!result.success || result.models.length === 0) return { text: result.error || undefined };
    const models = result.models;
    const store = useSettingsStore.getState();
    if (kind === "image") {
      // Keeps the chosen image model when it is still offered, else takes the first.
      store.setTarvolenImageModels(models);
      return null;
    }
    store.setProviderModels(TARVOLEN_PROVIDER_ID, models);
    // The active model as it is now, not as it was when the refresh started.
    const active = useSettingsStore.getState().activeModel;
    if (active.providerId === TARVOLEN_PROVIDER_ID && !models.some((m) => m.id === active.modelId)) {
      store.selectModel(TARVOLEN_PROVIDER_ID, models[0].id);
    }
    return null;
  } catch (error) {
    return { text: errorText(error) };
  }
}

interface SectionTexts {
  title: string;
  description: string;
  refresh: string;
  failed: string;
  empty: string;
  emptyHint: string;
}

function CloudModelSection({
  kind,
  icon,
  texts,
  models,
  selectedId,
  onSelect,
  signedIn,
  canRefresh,
}: {
  kind: CloudModelKind;
  icon: LucideIcon;
  texts: SectionTexts;
  models: ProviderModel[];
  selectedId: string | null;
  onSelect: (id: string) => void;
  signedIn: boolean;
  canRefresh: boolean;
}) {
  const { t } = useI18n();
  const s = t.settings;
  const [busy, setBusy] = useState(false);
  const [failure, setFailure] = useState<RefreshFailure | null>(null);

  const refresh = async () => {
    setFailure(null);
    setBusy(true);
    try {
      setFailure(await refreshCloudModels(kind));
    } finally {
      setBusy(false);
    }
  };

  return (
    <div data-testid={`cloud-${kind}-models`} className="border-t border-tarvolen-border pt-4 first:border-t-0 first:pt-0">
      <SectionHeader
        icon={icon}
        title={texts.title}
        description={texts.description}
        aside={
          <Button
            variant="outline"
            size="sm"
            data-testid={`cloud-${kind}-refresh`}
            disabled={!signedIn || !canRefresh || busy}
            onClick={() => void refresh()}
          >
            <RefreshCw className={cn("size-3.5", busy && "animate-spin")} />
            {busy ? s.tarvolenModelsRefreshing : texts.refresh}
          </Button>
        }
      />

      {!signedIn ? (
        <HintBox testId={`cloud-${kind}-signin`} title={s.tarvolenModelsLoginRequired} hint={s.tarvolenModelsLoginHint}>
          <Button size="xs" onClick={() => useSettingsStore.getState().setActiveSystemTab("account")}>
            <LogIn className="size-3.5" />
            {s.tarvolenModelsLoginAction}
          </Button>
        </HintBox>
      ) : models.length === 0 ? (
        <HintBox testId={`cloud-${kind}-empty`} title={texts.empty} hint={texts.emptyHint} />
      ) : (
        <div className="grid grid-cols-[repeat(auto-fill,minmax(200px,1fr))] gap-2">
          {models.map((model) => (
            <ModelCard
              key={model.id}
              testId={`cloud-${kind}-model`}
              model={model}
              selected={model.id === selectedId}
              onSelect={() => onSelect(model.id)}
            />
          ))}
        </div>
      )}

      {failure && (
        <div data-testid={`cloud-${kind}-error`} role="alert" className="mt-2 text-[12px] text-tarvolen-danger">
          {failure.text || texts.failed}
        </div>
      )}
      {failure?.detail && (
        <div className="mt-1 flex flex-col items-start gap-1">
          <ErrorDetails detail={shortenForDisplay(failure.detail)} testId={`cloud-${kind}-error-details`} />
        </div>
      )}
    </div>
  );
}

export function ModelsPanel() {
  const { t, format } = useI18n();
  const s = t.settings;
  const providers = useSettingsStore((st) => st.providers);
  const activeModel = useSettingsStore((st) => st.activeModel);
  const imageModels = useSettingsStore((st) => st.tarvolenImageModels);
  const selectedImageId = useSettingsStore((st) => st.selectedTarvolenImageModelId);
  const signedIn = useStore(accountSignIn, isSignedIn);

  const gateway = providers.find((p) => p.id === TARVOLEN_PROVIDER_ID);
  const enabledOthers = providers.filter((p) => p.enabled && p.id !== TARVOLEN_PROVIDER_ID).length;
  const settings = useSettingsStore.getState;

  return (
    <div data-testid="models-panel" className="flex flex-col gap-4">
      <PanelHeader
        title={s.aiServices}
        aside={
          enabledOthers > 0 && (
            <span data-testid="models-enabled-count" className="shrink-0 text-[12px] text-tarvolen-text-muted">
              {format(s.enabledCount, { count: enabledOthers })}
            </span>
          )
        }
      />
      <Card testId="cloud-models-card">
        <SectionHeader level="card" icon={Cloud} title={s.tarvolenModelsTitle} description={s.tarvolenModelsDescription} />
        <div className="flex flex-col gap-4">
          <CloudModelSection
            kind="chat"
            icon={MessageSquare}
            texts={{
              title: s.tarvolenChatModelsTitle,
              description: s.tarvolenChatModelsDescription,
              refresh: s.tarvolenModelsRefresh,
              failed: s.tarvolenModelsFetchError,
              empty: s.tarvolenModelsEmpty,
              emptyHint: s.tarvolenModelsEmptyHint,
            }}
            models={gateway?.models ?? []}
            selectedId={activeModel.providerId === TARVOLEN_PROVIDER_ID ? activeModel.modelId : null}
            onSelect={(id) => settings().selectModel(TARVOLEN_PROVIDER_ID, id)}
            signedIn={signedIn}
            canRefresh={gateway !== undefined}
          />
          <CloudModelSection
            kind="image"
            icon={ImageIcon}
            texts={{
              title: s.tarvolenImageModelsTitle,
              description: s.tarvolenImageModelsDescription,
              refresh: s.tarvolenImageModelsRefresh,
              failed: s.tarvolenImageModelsFetchError,
              empty: s.tarvolenImageModelsEmpty,
              emptyHint: s.tarvolenImageModelsEmptyHint,
            }}
            models={imageModels}
            selectedId={selectedImageId}
            onSelect={(id) => settings().selectTarvolenImageModel(id)}
            signedIn={signedIn}
            canRefresh={gateway !== undefined}
          />
        </div>
      </Card>
      <ProvidersSection />
    </div>
  );
}
