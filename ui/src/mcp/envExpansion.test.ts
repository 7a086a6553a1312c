import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createFakePlatform, type FakePlatform } from "../platform/fake";
import { clearEnvCache, collectEnvRefNames, expandMcpConfigEnv, resolveEnvRefs, substituteEnvRefs } from "./envExpansion";

let fake: FakePlatform;
beforeEach(() => {
  fake = createFakePlatform().install();
  clearEnvCache();
});
afterEach(() => fake.uninstall());

describe("substituteEnvRefs", () => {
  it.each([
    { text: "${A:-none}", values: {}, out: "none" },
    { text: "${A:-none}", values: { A: "" }, out: "none" },
    { text: "${A:-none}", values: { A: "set" }, out: "set" },
    { text: "${A}", values: {}, out: "" },
    { text: "${A}/x/${B:-b:-c}", values: { A: "/home" }, out: "/home/x/b:-c" },
    { text: "$A ${ } $${A}", values: { A: "v", " ": "blank" }, out: "$A blank $v" },
  ])("$text with $values gives $out", ({ text, values, out }) => {
    expect(substituteEnvRefs(text, values as Record<string, string>)).toBe(out);
  });
});

describe("resolving and expanding", () => {
  const config = {
    name: "s",
    command: "${BIN:-npx}",
    url: "http://${HOST}/mcp",
    args: ["${HOME}/a", "${A:B}"],
    env: { KEY: "${TOKEN}", "${NOT_A_KEY}": "x" },
    headers: { Authorization: "Bearer ${TOKEN}" },
  };

  it("collects names from command, URL, arguments and environment values only", () => {
    expect(collectEnvRefNames(config).sort()).toEqual(["BIN", "HOME", "HOST", "TOKEN"]);
  });

  it("asks the native side once per name; names it does not answer are asked for again", async () => {
    fake.handle("get_env_vars", (args) => (args.names as string[]).includes("HOME") ? { HOME: "/home/u" } : {});
    expect(await resolveEnvRefs(config)).toEqual({ HOME: "/home/u" });
    expect(await resolveEnvRefs(config)).toEqual({ HOME: "/home/u" });
    expect(fake.callsTo("get_env_vars").map((a) => (a?.names as string[]).sort())).toEqual([
      ["BIN", "HOME", "HOST", "TOKEN"],
      ["BIN", "HOST", "TOKEN"],
    ]);
  });

  it("goes on without values when the native side fails", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => undefined);
    fake.fail("get_env_vars", "boom");
    expect(await expandMcpConfigEnv({ name: "s", args: ["${X:-d}", "${Y}"] })).toEqual({ name: "s", args: ["d", ""] });
    expect(warn).toHaveBeenCalledWith("[EnvExpansion] Failed to load env vars:", "boom");
  });

  it("expands a copy, leaving headers and keys as they are", async () => {
    fake.handle("get_env_vars", () => ({ HOME: "/home/u", TOKEN: "t0k", HOST: "h" }));
    expect(await expandMcpConfigEnv(config)).toEqual({
      ...config,
      command: "npx",
      url: "http://h/mcp",
      args: ["/home/u/a", ""],
      env: { KEY: "t0k", "${NOT_A_KEY}": "x" },
    });
    expect(config.args[0]).toBe("${HOME}/a");
  });

  it("returns a configuration without references unchanged, without asking", async () => {
    const plain = { name: "p", command: "node", args: ["server.js"], headers: { X: "${TOKEN}" } };
    expect(await expandMcpConfigEnv(plain)).toBe(plain);
    expect(fake.callsTo("get_env_vars")).toEqual([]);
  });
});
