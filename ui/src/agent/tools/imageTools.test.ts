// The image tools against the real image tool (build/tarvolen-sips over
// ImageMagick) where it is built; image services are answered by the fake
// platform's HTTP client.

import { execFileSync } from "node:child_process";
import * as nodeFs from "node:fs";
import * as nodePath from "node:path";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { setLocaleSetting, useSettingsStore } from "../../settings";
import { useWorkspaceStore } from "../../skills/workspaceStore";
import { readImage } from "./fileReaders";
import { buildProcessCommand, generateImageTool, processImageTool } from "./imageTools";
import { executeTool } from "./registry";
import { BUILD_DIR, installRealPlatform, type RealPlatform } from "./testing";
import { connectTools, resetToolLinks } from "./toolLinks";
import { toolRegistry } from "./registry";

const imageToolBuilt = nodeFs.existsSync(nodePath.join(BUILD_DIR, "tarvolen-sips"));
const initialSettings = useSettingsStore.getState();

/** Format and size as ImageMagick reads them from the file's content. */
function identify(file: string): string {
  return execFileSync("/usr/bin/identify", ["-format", "%m %wx%h", `${file}[0]`], { encoding: "utf8" });
}

function makeImage(file: string, size: string, format = "png", noise = false): void {
  execFileSync("/usr/bin/convert", ["-size", size, "gradient:red-blue", ...(noise ? ["+noise", "Random"] : []), `${format}:${file}`]);
}

let real: RealPlatform;

beforeEach(() => {
  real = installRealPlatform();
  setLocaleSetting("en-US");
});

afterEach(() => {
  for (const t of toolRegistry.getAll()) toolRegistry.remove(t.name);
  resetToolLinks();
  useWorkspaceStore.setState({ currentPath: null });
  useSettingsStore.setState(initialSettings, true);
  setLocaleSetting("system");
  real.dispose();
});

describe("process_image commands", () => {
  it.each([
    ["resize without sizes", "resize", {}, "'/t/sips' -z 600 800 '/o/b.png'"],
    ["crop", "crop", { width: 40, height: 30, x: 5 }, "'/t/sips' --cropToHeightWidth 30 40 '/o/b.png'"],
    ["convert to JPEG", "convert", { format: "JPEG" }, "'/t/sips' -s format jpeg '/o/b.png' --out '/o/b.png'"],
    ["compress above 100", "compress", { quality: 150 }, "'/t/sips' -s format jpeg -s formatOptions 100 '/o/b.png' --out '/o/b.png'"],
  ])("%s", (_what, action, options, step) => {
    expect(buildProcessCommand("/t/sips", action, "/i/a.png", "/o/b.png", options)).toEqual({ command: `cp '/i/a.png' '/o/b.png' && ${step}` });
  });

  it("quotes paths for the shell and refuses an unknown format", () => {
    const built = buildProcessCommand("sips", "resize", "/i/it's; rm -rf ~.png", "/o/$(x).png", { width: 10, height: 5 });
    expect(built).toEqual({ command: "cp '/i/it'\\''s; rm -rf ~.png' '/o/$(x).png' && 'sips' -z 5 10 '/o/$(x).png'" });
    expect(buildProcessCommand("sips", "convert", "/a", "/b", { format: "webp" })).toEqual({
      error: "Error processing image: Unsupported format: use one of png, jpeg, jpg, gif, bmp, tiff",
    });
  });
});

describe.skipIf(!imageToolBuilt)("process_image with the real image tool", () => {
  it("resizes a copy, converts it whatever its name says, and leaves the input alone", async () => {
    const input = real.at("in.png");
    makeImage(input, "200x100");
    const resized = real.at("out", "deep", "small.png");
    expect(await processImageTool.execute({ input_path: input, output_path: resized, action: "resize" })).toBe(
      `Image processed successfully: ${resized}`,
    );
    expect(identify(resized)).toBe("PNG 800x600");
    expect(identify(input)).toBe("PNG 200x100");

    const converted = real.at("out", "still.png");
    await processImageTool.execute({ input_path: input, output_path: converted, action: "convert", params: { format: "jpeg" } });
    expect(identify(converted)).toBe("JPEG 200x100");
  });

  it("reports the tool's failure and leaves no file for a refused format", async () => {
    const input = real.at("not-an-image.png");
    nodeFs.writeFileSync(input, "hello");
    const out = await processImageTool.execute({ input_path: input, output_path: real.at("x.png"), action: "resize" });
    expect(out).toMatch(/^Error processing image: sips: .*not a valid image file/);

    const webp = real.at("never.webp");
    expect(await processImageTool.execute({ input_path: input, output_path: webp, action: "convert", format: "webp" })).toMatch(
      /^Error processing image: Unsupported format/,
    );
    expect(nodeFs.existsSync(webp)).toBe(false);
  });

  it("shrinks an image over 2 MiB that read_file hands over to 1280 pixels, keeping its format", async () => {
    const big = real.at("photo.png");
    makeImage(big, "2400x1400", "jpeg", true);
    expect(nodeFs.statSync(big).size).toBeGreaterThan(2_097_152);
    const [label, image] = await readImage(big, "image/png");
    expect(label).toMatchObject({ type: "text" });
    expect((label as { text: string }).text).toContain("(auto-resized to 1280px width)");
    const shrunk = real.at("shrunk");
    nodeFs.writeFileSync(shrunk, Buffer.from((image as { source: { data: string } }).source.data, "base64"));
    expect(identify(shrunk)).toBe("JPEG 1280x747");
  });
});

describe("image paths pass the file permission gate", () => {
  it("asks for reading the input and writing the output, and runs nothing when refused", async () => {
    const asked: string[] = [];
    const ran: string[] = [];
    connectTools({
      checkReadAccess: async (path) => ({ allowed: path.startsWith("/work/") }),
      checkWriteAccess: async (path) => ({ allowed: false, needsPermission: true, permissionPath: path, capability: "write" }),
    });
    toolRegistry.register({ ...processImageTool, execute: async (input) => (ran.push(String(input.output_path)), "ran") });
    const out = await executeTool(
      "process_image",
      { input_path: "/work/a.png", output_path: "/elsewhere/b.png", action: "resize" },
      undefined,
      async (request) => (asked.push(`${request.capability} ${request.path}`), false),
    );
    expect(asked).toEqual(["write /elsewhere/b.png"]);
    expect(out).toMatch(/\/elsewhere\/b\.png\]$/);
    expect(ran).toEqual([]);
  });
});

describe("generate_image", () => {
  const PNG = Buffer.from("89504e470d0a1a0a", "hex");
  const useImageService = (imageGen?: { apiKey: string; model: string; baseUrl: string }) =>
    useSettingsStore.setState({ auxiliaryServices: imageGen ? { imageGen } : {} });

  beforeEach(() => {
    useSettingsStore.setState({ activeModel: { providerId: "anthropic", modelId: "m" } });
  });

  it("saves the Base64 answer in Downloads without a workspace, with the revised prompt", async () => {
    useImageService({ apiKey: "img-key", model: "", baseUrl: "https://img.example/" });
    real.fake.http.route("https://img.example/v1/images/generations", {
      headers: { "content-type": "application/json" },
      body: JSON.stringify({ data: [{ b64_json: PNG.toString("base64"), revised_prompt: "a red fox, detailed" }] }),
    });
    const out = (await generateImageTool.execute({ prompt: "a fox" })) as string;
    const saved = /^图片已保存到: (.*)\n优化后的提示词: a red fox, detailed$/.exec(out)![1];
    expect(saved).toMatch(new RegExp(`^${real.at("home", "Downloads")}/tarvolen-image-\\d+\\.png$`));
    expect(nodeFs.readFileSync(saved)).toEqual(PNG);
    const request = real.fake.http.requests[0];
    expect(JSON.parse(new TextDecoder().decode(request.body!))).toEqual({
      model: "dall-e-3",
      prompt: "a fox",
      n: 1,
      size: "1024x1024",
      response_format: "b64_json",
      style: "vivid",
    });
    expect(request.headers).toContainEqual(["Authorization", "Bearer img-key"]);
  });

  it("downloads an answer given as a URL into the workspace", async () => {
    useImageService({ apiKey: "k", model: "gpt-image-1", baseUrl: "https://img.example" });
    useWorkspaceStore.setState({ currentPath: real.at("ws") });
    real.fake.http.route("https://img.example/v1/images/generations", { body: JSON.stringify({ data: [{ url: "https://cdn.example/p.png" }] }) });
    real.fake.http.route("https://cdn.example/p.png", { body: new Uint8Array(PNG) });
    const out = (await generateImageTool.execute({ prompt: "p" })) as string;
    expect(out).toMatch(new RegExp(`^图片已保存到: ${real.at("ws")}/tarvolen-image-\\d+\\.png$`));
    expect(JSON.parse(new TextDecoder().decode(real.fake.http.requests[0].body!)).style).toBeUndefined();
  });

  it("answers a missing key or gateway model before calling any service, and passes a refusal on", async () => {
    useImageService(undefined);
    useSettingsStore.setState({ activeModel: { providerId: "anthropic", modelId: "m" } });
    expect(await generateImageTool.execute({ prompt: "p" })).toMatch(/^Error: No API key configured for image generation/);
    useImageService({ apiKey: "k", model: "", baseUrl: "" });
    useSettingsStore.setState({ activeModel: { providerId: "tarvolen", modelId: "m" }, selectedTarvolenImageModelId: "", tarvolenImageModels: [] });
    expect(await generateImageTool.execute({ prompt: "p" })).toBe(
      "Error: No Tarvolen image model is selected. Open Settings > Models, refresh image models, and select one.",
    );
    expect(real.fake.http.requests).toHaveLength(0);

    useSettingsStore.setState({ activeModel: { providerId: "anthropic", modelId: "m" } });
    useImageService({ apiKey: "k", model: "", baseUrl: "https://img.example" });
    real.fake.http.route("https://img.example/v1/images/generations", { status: 400, body: '{"error":"content policy"}' });
    expect(await generateImageTool.execute({ prompt: "p" })).toBe('Error generating image: 400 {"error":"content policy"}');
  });
});
