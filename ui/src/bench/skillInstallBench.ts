// Benchmark hook, loaded only into a page opened with "?bench=1": installs a
// skill from a package registry through the application's own path (metadata,
// download, integrity, unpacking and the batched writes), so a benchmark can
// set it against `curl | tar -xz` of the same tarball.

import { installSkillFromRegistry } from "../skills/packages/registryInstall";

declare global {
  interface Window {
    __tarvolenSkillInstallBench?: {
      /** Installs (over an earlier copy); answers the milliseconds and the number of files written. */
      install(packageName: string, registry: string): Promise<{ ms: number; files: number }>;
    };
  }
}

window.__tarvolenSkillInstallBench = {
  async install(packageName, registry) {
    const started = performance.now();
    const result = await installSkillFromRegistry(packageName, registry, { overwrite: true });
    return { ms: performance.now() - started, files: result.files.length };
  },
};
