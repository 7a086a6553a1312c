import { requirePageApi } from "./bridge";

/** Facts about the operating system, placed in the page by the host (synchronous). */
export const os = {
  platform: (): string => requirePageApi().os.platform(),
  arch: (): string => requirePageApi().os.arch(),
  family: (): string => requirePageApi().os.family(),
  version: (): string => requirePageApi().os.version(),
  type: (): string => requirePageApi().os.type(),
  locale: (): string | null => requirePageApi().os.locale(),
  hostname: (): string | null => requirePageApi().os.hostname(),
  eol: (): string => requirePageApi().os.eol(),
  exeExtension: (): string => requirePageApi().os.exeExtension(),
};
