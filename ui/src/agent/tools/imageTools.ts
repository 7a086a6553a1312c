// The agent's image tools: generate_image asks an image endpoint in the
// OpenAI images format for one picture and saves it; process_image resizes,
// crops, converts or compresses a copy of an image file with the image tool
// (the system's on macOS, our stand-in over ImageMagick elsewhere).

import { getBackendFetch } from "../../base/backendFetch";
import { dirname, joinPath } from "../../base/pathUtils";
import { errorText, fs, invoke, path as platformPath } from "../../platform";
import {
  getActiveProvider,
  getActiveProviderCredential,
  getMessages,
  isTarvolenProvider,
  useSettingsStore,
} from "../../settings";
import { imageToolProgram, isNetworkIsolationActive, isSandboxActive } from "../sandbox";
import { toolLinks } from "./toolLinks";
import type { ToolDefinition, ToolInput } from "./types";


const OPENAI_API_BASE = "https://api.openai.com";

function base64ToBytes(data: string): Uint8Array {
  const binary = atob(data);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

interface ImageEntry {
  b64_json?: unknown;
  url?: unknown;
  revised_prompt?: unknown;
}

export const generateImageTool: ToolDefinition = {
  name: "generate_image",
  description:
    "根据文字描述生成图片（使用 DALL-E）。当用户要求生成真实感图片、插图、logo 等时使用。图表和数据可视化请直接输出 HTML 代码块。返回保存的图片文件路径。",
  inputSchema: {
    type: "object",
    properties: {
      prompt: { type: "string", description: "Text description of the image to generate" },
      size: { type: "string", description: "Image size: 1024x1024, 1792x1024, or 1024x1792 (default: 1024x1024)" },
      style: { type: "string", description: "Image style: vivid or natural (default: vivid)" },
      save_path: {
        type: "string",
        description: "Optional absolute path to save the image. If not provided, saves to Downloads folder.",
      },
    },
    required: ["prompt"],
  },
  isConcurrencySafe: false,
  async execute(input) {
    const prompt = String(input.prompt ?? "");
    const size = typeof input.size === "string" && input.size !== "" ? input.size : "1024x1024";
    const style = typeof input.style === "string" && input.style !== "" ? input.style : "vivid";
    const settings = useSettingsStore.getState();
    const service = settings.auxiliaryServices?.imageGen;
    const active = getActiveProvider(settings);
    const gateway = isTarvolenProvider(settings.activeModel.providerId);

    let apiKey = service?.apiKey ?? "";
    if (apiKey === "" && active?.apiFormat === "openai-compatible") apiKey = getActiveProviderCredential(settings);
    if (apiKey === "") {
      return gateway
        ? "Error: Tarvolen login is required for image generation. Please sign in to Tarvolen AI, then try again."
        : "Error: No API key configured for image generation. Please set an OpenAI API key in Settings > Image Generation, or configure an OpenAI provider.";
    }

    let model = service?.model || "dall-e-3";
    if (gateway) {
      model = settings.selectedTarvolenImageModelId.trim();
      if (model === "" || !settings.tarvolenImageModels.some((m) => m.id === model)) {
        return `Error: ${getMessages().settings.tarvolenImageModelNotConfigured}`;
      }
    }
    const base = ((gateway ? active?.baseUrl : service?.baseUrl) || OPENAI_API_BASE).replace(/\/+$/, "");

    try {
      const fetch = await getBackendFetch();
      const body: Record<string, unknown> = { model, prompt, n: 1, size, response_format: "b64_json" };
      if (!gateway && model.startsWith("dall-e-3")) body.style = style;
      const response = await fetch(`${base}/v1/images/generations`, {
        method: "POST",
        headers: { "Content-Type": "application/json", Authorization: `Bearer ${apiKey}` },
        body: JSON.stringify(body),
      });
      if (!response.ok) return `Error generating image: ${response.status} ${await response.text()}`;
      const answer = (await response.json()) as { data?: ImageEntry[] };
      const entry = Array.isArray(answer?.data) ? answer.data[0] : undefined;

      let bytes: Uint8Array;
      if (typeof entry?.b64_json === "string" && entry.b64_json !== "") {
        bytes = base64ToBytes(entry.b64_json);
      } else if (typeof entry?.url === "string" && entry.url !== "") {
        const download = await fetch(entry.url);
        if (!download.ok) return `Error downloading image: ${download.status}`;
        bytes = new Uint8Array(await download.arrayBuffer());
      } else {
        return "Error: API 未返回图片数据";
      }

      let target = typeof input.save_path === "string" && input.save_path !== "" ? input.save_path : "";
      if (target === "") {
        const folder = toolLinks().currentWorkspace() || (await platformPath.downloadDir());
        target = joinPath(folder, `tarvolen-image-${Date.now()}.png`);
      }
      await fs.mkdir(dirname(target), { recursive: true });
      await fs.writeFile(target, bytes);
      const revised = typeof entry?.revised_prompt === "string" && entry.revised_prompt !== "" ? `\n优化后的提示词: ${entry.revised_prompt}` : "";
      return `图片已保存到: ${target}${revised}`;
    } catch (error) {
      return `Error generating image: ${errorText(error)}`;
    }
  },
};

const PROCESS_ACTIONS = ["resize", "crop", "convert", "compress"] as const;
const CONVERT_FORMATS = ["png", "jpeg", "jpg", "gif", "bmp", "tiff"];
const PROCESS_TIMEOUT_S = 30;

interface CommandOutput {
  stdout: string;
  stderr: string;
  code: number;
}

/** A word the shell takes as it is: in single quotes, an embedded quote as '\''. */
export function shellQuote(text: string): string {
  return `'${text.replace(/'/g, `'\\''`)}'`;
}

/** A whole number from the input; the fallback when it is absent, zero or not a number. */
function numberOr(value: unknown, fallback: number): number {
  const n = Number(value);
  return value === undefined || value === null || !Number.isFinite(n) || n === 0 ? fallback : Math.round(n);
}

/** The image command for one call, or a refusal text. */
export function buildProcessCommand(
  program: string,
  action: string,
  input: string,
  output: string,
  options: Record<string, unknown>,
): { command: string } | { error: string } {
  const tool = shellQuote(program);
  const out = shellQuote(output);
  const width = numberOr(options.width, 800);
  const height = numberOr(options.height, 600);
  let step: string;
  switch (action) {
    case "resize":
      step = `${tool} -z ${height} ${width} ${out}`;
      break;
    case "crop":
      step = `${tool} --cropToHeightWidth ${height} ${width} ${out}`;
      break;
    case "convert": {
      const format = (typeof options.format === "string" && options.format !== "" ? options.format : "png").toLowerCase();
      if (!CONVERT_FORMATS.includes(format)) {
        return { error: `Error processing image: Unsupported format: use one of ${CONVERT_FORMATS.join(", ")}` };
      }
      step = `${tool} -s format ${format} ${out} --out ${out}`;
      break;
    }
    default: {
      const quality = Math.min(100, Math.max(1, numberOr(options.quality, 80)));
      step = `${tool} -s format jpeg -s formatOptions ${quality} ${out} --out ${out}`;
    }
  }
  return { command: `cp ${shellQuote(input)} ${out} && ${step}` };
}

export const processImageTool: ToolDefinition = {
  name: "process_image",
  description: "处理图片文件：缩放、裁剪、转换格式或压缩。当用户需要调整图片尺寸、格式转换等时使用。返回处理后的文件路径。",
  inputSchema: {
    type: "object",
    properties: {
      input_path: { type: "string", description: "Absolute path to the input image file" },
      output_path: { type: "string", description: "Absolute path for the output image file" },
      action: {
        type: "string",
        enum: [...PROCESS_ACTIONS],
        description: "Action to perform: resize, crop, convert, or compress",
      },
      width: { type: "number", description: "Target width in pixels (for resize and crop)" },
      height: { type: "number", description: "Target height in pixels (for resize and crop)" },
      x: { type: "number", description: "X offset for crop (default 0)" },
      y: { type: "number", description: "Y offset for crop (default 0)" },
      format: { type: "string", description: "Target format for convert (png, jpeg, gif, bmp, tiff)" },
      quality: { type: "number", description: "Quality 1-100 for compress (default 80)" },
    },
    required: ["input_path", "output_path", "action"],
  },
  isConcurrencySafe: false,
  async execute(input: ToolInput) {
    const params = input.params !== null && typeof input.params === "object" && !Array.isArray(input.params) ? (input.params as Record<string, unknown>) : {};
    const options: Record<string, unknown> = { ...params };
    for (const [key, value] of Object.entries(input)) if (value !== undefined && value !== null && key !== "params") options[key] = value;
    const action = String(input.action ?? "");
    if (!(PROCESS_ACTIONS as readonly string[]).includes(action)) {
      return `Error: Unsupported action "${action}". Use one of: ${PROCESS_ACTIONS.join(", ")}`;
    }
    const inputPath = String(input.input_path ?? "");
    const outputPath = String(input.output_path ?? "");
    try {
      const built = buildProcessCommand(await imageToolProgram(), action, inputPath, outputPath, options);
      if ("error" in built) return built.error;
      const folder = dirname(outputPath);
      await fs.mkdir(folder, { recursive: true });
      console.log("[process_image] command:", built.command);
      const out = await invoke<CommandOutput>("run_shell_command", {
        command: built.command,
        cwd: null,
        background: false,
        timeout: PROCESS_TIMEOUT_S,
        sandboxEnabled: isSandboxActive(),
        networkIsolation: isNetworkIsolationActive(),
        extraWritablePaths: [folder],
      });
      console.log("[process_image] exit code:", out.code, out.stdout, out.stderr);
      if (out.code !== 0) return `Error processing image: ${out.stderr || out.stdout}`;
      return `Image processed successfully: ${outputPath}`;
    } catch (error) {
      return `Error processing image: ${errorText(error)}`;
    }
  },
};

export const IMAGE_TOOLS: readonly ToolDefinition[] = [generateImageTool, processImageTool];
