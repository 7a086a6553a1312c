import { useEffect, useState } from "react";
import avatarUrl from "../assets/tarvolen-avatar.png";
import { app, errorText } from "../platform";

/** The product name shown in the interface. */
export const PRODUCT_NAME = "塔沃AI";

/** Front-facing mascot picture (the file name is percent-encoded in the request). */
const MASCOT_FRONT = "/tarvolen/正面.png";

function useAppVersion(): string | null {
  const [version, setVersion] = useState<string | null>(null);
  useEffect(() => {
    let live = true;
    app.getVersion().then(
      (v) => {
        if (live) setVersion(v);
      },
      (reason: unknown) => console.error("[App] Version query failed:", errorText(reason)),
    );
    return () => {
      live = false;
    };
  }, []);
  return version;
}

/** The root view. For now a placeholder main screen; the real views come later. */
export function App() {
  const version = useAppVersion();
  return (
    <div data-testid="app-root" className="flex h-screen flex-col bg-tarvolen-bg-base text-tarvolen-text-primary">
      <header className="flex h-8 shrink-0 items-center gap-2 px-3">
        <img src={avatarUrl} alt="" className="size-5 rounded-md" />
        <span className="text-[13px] font-medium text-tarvolen-text-secondary">{PRODUCT_NAME}</span>
      </header>
      <main className="flex flex-1 flex-col items-center justify-center gap-3 pb-16">
        <img src={MASCOT_FRONT} alt="" className="size-40 select-none" draggable={false} />
        <h1 data-testid="app-title" className="m-0 text-2xl font-semibold tracking-wide">
          {PRODUCT_NAME}
        </h1>
        <p className="m-0 text-sm text-tarvolen-text-tertiary">有事，交给塔沃。</p>
        <p className="m-0 h-5 text-xs text-tarvolen-text-muted">
          {version !== null && (
            <>
              版本 <span data-testid="app-version">{version}</span>
            </>
          )}
        </p>
      </main>
    </div>
  );
}
