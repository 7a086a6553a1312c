// The base addresses of the platforms' public APIs. Each can be pointed
// elsewhere (a private deployment, a test server) with an environment
// variable; Feishu shares its variable with the native long connection.

import { invoke } from "../platform";

export interface ServiceBases {
  feishu: string;
  wecom: string;
  slack: string;
}

const DEFAULTS: ServiceBases = {
  feishu: "https://open.feishu.cn",
  wecom: "https://qyapi.weixin.qq.com",
  slack: "https://slack.com",
};

const VARIABLES: Record<keyof ServiceBases, string> = {
  feishu: "TARVOLEN_FEISHU_BASE_URL",
  wecom: "TARVOLEN_WECOM_BASE_URL",
  slack: "TARVOLEN_SLACK_BASE_URL",
};

let bases: Promise<ServiceBases> | null = null;

async function readBases(): Promise<ServiceBases> {
  const out = { ...DEFAULTS };
  try {
    const env = await invoke<Record<string, string>>("get_env_vars", { names: Object.values(VARIABLES) });
    for (const key of Object.keys(VARIABLES) as (keyof ServiceBases)[]) {
      const value = env?.[VARIABLES[key]]?.trim();
      if (value) out[key] = value.replace(/\/+$/, "");
    }
  } catch {
    // the public addresses stand
  }
  return out;
}

export function serviceBase(service: keyof ServiceBases): Promise<string> {
  bases ??= readBases();
  return bases.then((b) => b[service]);
}

/** Sets the addresses outright (tests), or forgets them so they are read again. */
export function setServiceBases(next: Partial<ServiceBases> | null): void {
  bases = next ? Promise.resolve({ ...DEFAULTS, ...next }) : null;
}
