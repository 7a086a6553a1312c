import { act } from "react";
import { fireEvent, render } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { useChatStore } from "../../../conversations/chatStore";
import { useSettingsStore } from "../../../settings";
import type { FakeSecretStore } from "../../../settings/testing";
import { parseAgentFile, useDiscoveryStore } from "../../../skills";
import { byTestId, click, flush, setUpSettingsTest, tearDownSettingsTest } from "../../settings-view/testing";
import { AgentsPanel } from "./index";

const HOME = "/home/tester";
const AGENTS = `${HOME}/.tarvolen/agents`;
const agentMd = (name: string, extra = "") => `---\nname: ${name}\ndescription: ${name} helper\n${extra}---\nYou are ${name}.\n`;
// A persona shipped with the program, whose English tags say "Full-Stack" and plain tags "全栈开发".
const ENGINEER = "高级开发工程师";

let secrets: FakeSecretStore;
const files = () => secrets.fake.files;
const text = () => document.body.textContent ?? "";
const rowNames = (group: string) =>
  [...(byTestId(group)?.querySelectorAll<HTMLElement>('[data-testid^="agent-row-"]') ?? [])].map((el) => el.dataset.testid!.slice(10));
const type = (testId: string, value: string) => act(async () => void fireEvent.change(byTestId(testId)!, { target: { value } }));

async function mount() {
  render(<AgentsPanel />);
  await flush();
}

beforeEach(() => {
  secrets = setUpSettingsTest();
  useDiscoveryStore.setState({ agents: [], skills: [] });
  useChatStore.setState({ pendingInput: null, pendingAgentName: null });
  useSettingsStore.setState({ viewMode: "toolbox", toolboxSearchQuery: "", disabledAgents: [] });
});

afterEach(() => {
  vi.restoreAllMocks();
  tearDownSettingsTest(secrets);
});

describe("agents list", () => {
  it("groups user agents apart from shipped ones, hides the main agent and selects a user agent first", async () => {
    files().write(`${AGENTS}/writer/AGENT.md`, agentMd("writer", "tags: [prose]\n"));
    await mount();

    expect(rowNames("agents-group-mine")).toEqual(["writer"]);
    expect(rowNames("agents-group-examples")).toContain(ENGINEER);
    expect(byTestId("agent-row-tarvolen")).toBeNull();
    const detail = byTestId("agent-detail")!;
    expect(detail.textContent).toContain("writer helper");
    expect(detail.textContent).toContain("User");
    // The shipped persona shows its English name in an English interface.
    expect(byTestId(`agent-row-${ENGINEER}`)!.textContent).toContain("Senior Engineer");
  });

  it.each([
    ["a tag in the other language", "全栈", [ENGINEER]],
    ["a translated tag", "headline", ["公众号编辑"]],
    ["a translated name", "analyst", ["数据分析师"]],
    ["a user agent's description", "WRITER HELP", ["writer"]],
    ["nothing", "no-such-agent", []],
  ])("finds agents by %s", async (_case, query, expected) => {
    files().write(`${AGENTS}/writer/AGENT.md`, agentMd("writer"));
    useSettingsStore.setState({ toolboxSearchQuery: query });
    await mount();

    expect([...rowNames("agents-group-mine"), ...rowNames("agents-group-examples")]).toEqual(expected);
    expect(text().includes("No agents found")).toBe(expected.length === 0);
  });

  it("switches an agent off: no Start Chat, but its sample prompts still start a chat addressed to it", async () => {
    await mount();
    await click(byTestId(`agent-row-${ENGINEER}`)!);
    expect(byTestId("agent-start-chat")).not.toBeNull();
    expect(byTestId("agent-actions")).toBeNull(); // shipped: neither edit nor uninstall

    await click(byTestId("agent-enabled")!);
    expect(useSettingsStore.getState().disabledAgents).toEqual([ENGINEER]);
    expect(byTestId("agent-start-chat")).toBeNull();

    const prompt = byTestId("agent-sample-prompt")!;
    expect(prompt.textContent).toMatch(/^\u201c.+\u201d$/);
    await click(prompt);
    const chat = useChatStore.getState();
    expect(chat.pendingInput).toBe(`@${ENGINEER} ${prompt.textContent!.slice(1, -1)}`);
    expect(chat.pendingAgentName).toBe(ENGINEER);
    expect(useSettingsStore.getState().viewMode).toBe("chat");
  });

  it("uninstalls a user agent's folder and selects the agent before it", async () => {
    files().write(`${AGENTS}/alpha/AGENT.md`, agentMd("alpha"));
    files().write(`${AGENTS}/beta/AGENT.md`, agentMd("beta"));
    files().write(`${AGENTS}/beta/notes.txt`, "extra");
    await mount();
    await click(byTestId("agent-row-beta")!);

    await click(byTestId("agent-actions")!);
    await click(byTestId("agent-uninstall")!);
    await flush();

    expect(files().exists(`${AGENTS}/beta`)).toBe(false);
    expect(files().exists(`${AGENTS}/alpha/AGENT.md`)).toBe(true);
    expect(rowNames("agents-group-mine")).toEqual(["alpha"]);
    expect(byTestId("agent-detail")!.textContent).toContain("alpha helper");
  });
});

describe("agent editor", () => {
  async function openNewEditor() {
    await mount();
    await click(byTestId("agents-add-menu")!);
    await click(byTestId("agents-create-manual")!);
    expect(byTestId("agent-editor")).not.toBeNull();
  }

  it.each([
    ["My  Agent", "my-agent", true],
    ["-agent", "-agent", false],
    ["agent-", "agent-", false],
    ["a_b", "a_b", false],
    ["", "", false],
  ])("turns the typed name %j into %j (valid: %s)", async (typed, shown, valid) => {
    await openNewEditor();
    await type("agent-name", typed);

    expect((byTestId("agent-name") as HTMLInputElement).value).toBe(shown);
    expect((byTestId("agent-save") as HTMLButtonElement).disabled).toBe(!valid);
    expect((byTestId("agent-save-test") as HTMLButtonElement).disabled).toBe(!valid);
    expect(text().includes("Only lowercase letters")).toBe(!valid && shown !== "");
  });

  it("writes the form to ~/.tarvolen/agents/<name>/AGENT.md with lists split and empties left out", async () => {
    await openNewEditor();
    await type("agent-name", "reviewer");
    await type("agent-description", "Reviews code");
    await type("agent-max-turns", "12");
    await type("agent-max-turns", "1.5"); // refused while typing
    await type("agent-tools", " read_file, ,web_search ");
    await type("agent-expertise", "Bugs\n\n  Style  \n");
    await type("agent-tags", " , ");
    await type("agent-system-prompt", "# Reviewer\nBe kind.");
    await click(byTestId("agent-save")!);
    await flush();

    const saved = files().read(`${AGENTS}/reviewer/AGENT.md`)!;
    expect(saved).not.toContain("tags");
    expect(saved).not.toContain("avatar");
    const agent = parseAgentFile(saved, "x")!;
    expect(agent).toMatchObject({
      name: "reviewer",
      description: "Reviews code",
      model: "inherit",
      maxTurns: 12,
      tools: ["read_file", "web_search"],
      expertise: ["Bugs", "Style"],
      memory: "session",
      background: false,
      systemPrompt: "# Reviewer\nBe kind.",
    });
    expect(byTestId("agent-editor")).toBeNull();
    expect(rowNames("agents-group-mine")).toEqual(["reviewer"]);
  });

  it("stores inherit for another provider's model, and a rename keeps the folder's other files", async () => {
    files().write(`${AGENTS}/old-name/AGENT.md`, agentMd("old-name", "model: some-other-providers-model\nmax-turns: 3\n"));
    files().write(`${AGENTS}/old-name/refs/guide.md`, "guide");
    await mount();
    await click(byTestId("agent-actions")!);
    await click(byTestId("agent-edit")!);
    expect((byTestId("agent-max-turns") as HTMLInputElement).value).toBe("3");

    await type("agent-name", "new-name");
    await click(byTestId("agent-save")!);
    await flush();

    const saved = parseAgentFile(files().read(`${AGENTS}/new-name/AGENT.md`)!, "x")!;
    expect(saved.model).toBe("inherit");
    expect(saved.maxTurns).toBe(3);
    expect(files().read(`${AGENTS}/new-name/refs/guide.md`)).toBe("guide");
    expect(files().exists(`${AGENTS}/old-name`)).toBe(false);
  });

  it("keeps the editor open and logs when the save fails", async () => {
    const log = vi.spyOn(console, "error").mockImplementation(() => {});
    secrets.fake.handle("plugin:fs|write_text_file", () => {
      throw "disk full";
    });
    await openNewEditor();
    await type("agent-name", "broken");
    await click(byTestId("agent-save")!);
    await flush();

    expect(log).toHaveBeenCalledWith("[AgentEditor] Save failed:", expect.anything());
    expect(byTestId("agent-editor")).not.toBeNull();
    expect((byTestId("agent-save") as HTMLButtonElement).disabled).toBe(false);
  });

  it("never writes outside the agents folder for a kept name that is a path", async () => {
    const log = vi.spyOn(console, "error").mockImplementation(() => {});
    files().write(`${AGENTS}/odd/AGENT.md`, agentMd("../../escape"));
    await mount();
    await click(byTestId("agent-actions")!);
    await click(byTestId("agent-edit")!);
    await click(byTestId("agent-save")!);
    await flush();

    expect(files().list().filter((p) => p.includes("escape"))).toEqual([]);
    expect(log).toHaveBeenCalledWith("[AgentEditor] Save failed:", expect.anything());
  });

  it("Save & Test opens a new conversation asking to try the agent", async () => {
    await openNewEditor();
    await type("agent-name", "tester");
    await click(byTestId("agent-save-test")!);
    await flush();

    expect(files().exists(`${AGENTS}/tester/AGENT.md`)).toBe(true);
    expect(useChatStore.getState().pendingInput).toBe("Use the tester agent to help me with a simple task to test if it works correctly.");
    expect(useSettingsStore.getState().viewMode).toBe("chat");
  });
});
