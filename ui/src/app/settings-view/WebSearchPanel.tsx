// The "Web Search" tab: the search service behind the agent's web search
// (which one, its key or, for SearXNG, its address, and a check that runs one
// real search) and, beside it, the image-generation service. Keys go to the
// secret store through the settings store.

import { useState } from "react";
import { Image as ImageIcon, Loader2, Search } from "lucide-react";
import { SECRET_KEYS, useI18n, useSettingsStore, type WebSearchProvider } from "../../settings";
import { Button } from "../../components/Button";
import { Input } from "../../components/Input";
import { checkSearchService, SEARCH_CHECK_QUERY, SEARCH_PROVIDER_NAMES } from "../../agent/search";
import { describeServiceError } from "../../llm/serviceErrorText";
import { shortenForDisplay } from "../../base/displayText";
import { AddressField, CheckResultLine, KeyField, onEnter } from "./serviceFields";
import { Card, InlineChoice, PanelHeader, SectionHeader } from "./settingsUi";

const PROVIDERS: readonly WebSearchProvider[] = ["bing", "brave", "tavily", "searxng"];
const DEFAULT_PROVIDER: WebSearchProvider = "brave";

type CheckState = { kind: "idle" } | { kind: "busy" } | { kind: "done"; ok: boolean; text: string; detail?: string };

function SearchServiceCard() {
  const { t, format, plural } = useI18n();
  const w = t.webSearch;
  const service = useSettingsStore((s) => s.auxiliaryServices.webSearch);
  const decryptFailed = useSettingsStore((s) => s.failedSecretKeys.includes(SECRET_KEYS.auxWebSearch));
  const provider = service?.provider ?? DEFAULT_PROVIDER;
  const name = SEARCH_PROVIDER_NAMES[provider];
  const [check, setCheck] = useState<CheckState>({ kind: "idle" });

  const update = (change: { provider?: WebSearchProvider; apiKey?: string; baseUrl?: string }) => {
    const current = useSettingsStore.getState().auxiliaryServices.webSearch;
    useSettingsStore.getState().setAuxiliaryWebSearch({
      provider: current?.provider ?? DEFAULT_PROVIDER,
      apiKey: current?.apiKey ?? "",
      baseUrl: current?.baseUrl ?? "",
      ...change,
    });
    setCheck({ kind: "idle" });
  };

  const runCheck = async () => {
    setCheck({ kind: "busy" });
    const result = await checkSearchService(useSettingsStore.getState().auxiliaryServices.webSearch ?? { provider });
    if (result.ok) {
      setCheck({
        kind: "done",
        ok: result.count > 0,
        text:
          result.count > 0
            ? plural(w.checkFound, result.count, { name, count: result.count, query: SEARCH_CHECK_QUERY })
            : format(w.checkEmpty, { name, query: SEARCH_CHECK_QUERY }),
      });
    } else if ("missing" in result) {
      setCheck({ kind: "done", ok: false, text: result.missing === "key" ? format(w.missingKey, { name }) : w.missingAddress });
    } else {
      const view = describeServiceError(result.error, name, { keyless: provider === "searxng" });
      setCheck({ kind: "done", ok: false, text: shortenForDisplay(view.text), ...(view.cause && { detail: shortenForDisplay(view.detail) }) });
    }
  };

  return (
    <Card testId="web-search-service">
      <SectionHeader icon={Search} title={w.searchTitle} level="card" />
      <div className="flex flex-col gap-4">
        <div>
          <div className="mb-1 text-[12px] font-medium text-tarvolen-text-secondary">{w.provider}</div>
          <InlineChoice
            value={provider}
            label={w.provider}
            testId="web-search-provider"
            options={PROVIDERS.map((id) => ({ value: id, label: SEARCH_PROVIDER_NAMES[id] }))}
            onChange={(next) => update({ provider: next })}
          />
        </div>
        {provider === "searxng" ? (
          <AddressField
            key="searxng"
            value={service?.baseUrl ?? ""}
            onCommit={(baseUrl) => update({ baseUrl })}
            testId="web-search-base-url"
            label={w.searxngUrl}
            placeholder={w.searxngUrlPlaceholder}
            hint={w.searxngHint}
          />
        ) : (
          <KeyField
            saved={(service?.apiKey ?? "") !== ""}
            decryptFailed={decryptFailed}
            onSave={(apiKey) => update({ apiKey })}
            onRemove={() => update({ apiKey: "" })}
            testIdPrefix="web-search"
            label={format(w.apiKeyFor, { name })}
          />
        )}
        <div>
          <Button variant="outline" size="sm" data-testid="web-search-check" disabled={check.kind === "busy"} onClick={() => void runCheck()}>
            {check.kind === "busy" ? <Loader2 className="size-3.5 animate-spin" /> : <Search className="size-3.5" />}
            {check.kind === "busy" ? w.checking : w.check}
          </Button>
          {check.kind === "done" && <CheckResultLine ok={check.ok} text={check.text} detail={check.detail} testId="web-search-check-result" />}
        </div>
      </div>
    </Card>
  );
}

function ImageGenCard() {
  const { t } = useI18n();
  const w = t.webSearch;
  const service = useSettingsStore((s) => s.auxiliaryServices.imageGen);
  const decryptFailed = useSettingsStore((s) => s.failedSecretKeys.includes(SECRET_KEYS.auxImageGen));
  const [model, setModel] = useState(service?.model ?? "");

  const update = (change: { apiKey?: string; baseUrl?: string; model?: string }) => {
    const current = useSettingsStore.getState().auxiliaryServices.imageGen;
    useSettingsStore.getState().setAuxiliaryImageGen({
      apiKey: current?.apiKey ?? "",
      baseUrl: current?.baseUrl ?? "",
      model: current?.model ?? "",
      ...change,
    });
  };
  const commitModel = () => {
    if (model.trim() !== (service?.model ?? "")) update({ model: model.trim() });
  };

  return (
    <Card testId="image-gen-service">
      <SectionHeader icon={ImageIcon} title={w.imageTitle} description={w.imageDescription} level="card" />
      <div className="flex flex-col gap-4">
        <KeyField
          saved={(service?.apiKey ?? "") !== ""}
          decryptFailed={decryptFailed}
          onSave={(apiKey) => update({ apiKey })}
          onRemove={() => update({ apiKey: "" })}
          testIdPrefix="image-gen"
        />
        <AddressField
          value={service?.baseUrl ?? ""}
          onCommit={(baseUrl) => update({ baseUrl })}
          testId="image-gen-base-url"
          placeholder={w.imageBaseUrlPlaceholder}
        />
        <div>
          <div className="mb-1 text-[12px] font-medium text-tarvolen-text-secondary">{w.imageModel}</div>
          <Input
            data-testid="image-gen-model"
            spellCheck={false}
            value={model}
            maxLength={256}
            aria-label={w.imageModel}
            placeholder="dall-e-3"
            onChange={(event) => setModel(event.target.value)}
            onBlur={commitModel}
            onKeyDown={onEnter(commitModel)}
          />
          <div className="mt-1 text-[11px] text-tarvolen-text-muted">{w.imageModelHint}</div>
        </div>
      </div>
    </Card>
  );
}

export function WebSearchPanel() {
  const { t } = useI18n();
  return (
    <div className="flex flex-col gap-4">
      <PanelHeader title={t.webSearch.title} description={t.webSearch.description} />
      <SearchServiceCard />
      <ImageGenCard />
    </div>
  );
}
