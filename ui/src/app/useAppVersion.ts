import { useEffect, useState } from "react";
import { app, errorText } from "../platform";
import { createLogger } from "../base/logger";

const log = createLogger("App");

/** The running program's version, once the native side has answered. */
export function useAppVersion(): string | null {
  const [version, setVersion] = useState<string | null>(null);
  useEffect(() => {
    let live = true;
    app.getVersion().then(
      (v) => {
        if (live) setVersion(v);
      },
      (reason: unknown) => log.warn("Version query failed:", errorText(reason)),
    );
    return () => {
      live = false;
    };
  }, []);
  return version;
}
