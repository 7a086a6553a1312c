import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { useChatStore } from "../../conversations/chatStore";
import { createFakePlatform, type FakePlatform } from "../../platform/fake";
import { initLocaleSetting } from "../../settings/i18n";
import { CodeBlock } from "./CodeBlock";
import { clearCodeBlockRegistry, registerCodeBlock } from "./codeBlockRegistry";
import { MarkdownContent } from "./MarkdownContent";
import { closeUnterminatedFence, codeFileExtension, splitCitations, swatchColour } from "./markdownText";
import { STREAMED_MARKDOWN } from "./testing";

let fake: FakePlatform;

beforeEach(() => {
  fake = createFakePlatform().install();
  initLocaleSetting("en-US");
});
afterEach(() => {
  cleanup();
  clearCodeBlockRegistry();
  fake.uninstall();
});

/** The outputs manifest of a conversation in the fake file system, if written. */
const manifestOf = (conversationId: string): { entries: Record<string, unknown> } | undefined => {
  const file = fake.files.list().find((path) => path.endsWith(`/conversations/${conversationId}/outputs/manifest.json`));
  return file ? JSON.parse(fake.files.read(file)!) : undefined;
};

const lines = (n: number) => Array.from({ length: n }, (_, i) => `line ${i + 1}`).join("\n");

describe("preparing and reading Markdown text", () => {
  it.each([
    ["an open backtick fence is closed", "text\n```js\nconst a = 1;", "text\n```js\nconst a = 1;\n```"],
    ["a closed fence stays", "```\na\n```", "```\na\n```"],
    ["a reopened fence is closed again", "```\na\n```\n````py\nb", "```\na\n```\n````py\nb\n```"],
    ["an indented fence line does not count", "  ```\ncode", "  ```\ncode"],
    ["a tilde fence does not count", "~~~\ncode", "~~~\ncode"],
  ])("%s", (_name, input, expected) => {
    expect(closeUnterminatedFence(input)).toBe(expected);
  });

  it.each([
    ["#fff", "#fff"],
    [" #A1b2C3 ", "#A1b2C3"],
    ["#a1b2c3d4", null],
    ["#ggg", null],
    ["#12", null],
  ])("swatch of %j is %j", (text, expected) => {
    expect(swatchColour(text)).toBe(expected);
  });

  it.each([
    ["typescript", ".ts"],
    ["python", ".py"],
    ["shell", ".sh"],
    ["yaml", ".yml"],
    ["py", ".txt"],
    ["ts", ".txt"],
    ["constructor", ".txt"],
    [null, ".txt"],
  ])("Save as extension of %j is %j", (language, expected) => {
    expect(codeFileExtension(language)).toBe(expected);
  });

  it("turns only one- or two-digit references to existing sources into markers", () => {
    expect(splitCitations("see [2] and [3], not [123] or [0]", 2)).toEqual(["see ", { n: 2 }, " and [3], not [123] or [0]"]);
    expect(splitCitations("nothing [3] here", 2)).toBeNull();
    expect(splitCitations("[1][2]", 2)).toEqual([{ n: 1 }, { n: 2 }]);
  });
});

describe("MarkdownContent", () => {
  it("renders a streamed answer that stops inside a fence as a code block", () => {
    const { container } = render(<MarkdownContent content={"Here:\n```python\nprint('hi')\nx = 1"} />);
    const block = screen.getByTestId("code-block");
    expect(block.textContent).toContain("print('hi')");
    expect(block.textContent).toContain("x = 1");
    expect(container.querySelectorAll("p")).toHaveLength(1);
  });

  it.each(STREAMED_MARKDOWN)("ends a streamed answer as the whole answer renders, its first blocks untouched: %s", (_name, text) => {
    const sources = [{ title: "First" }, { title: "Second" }];
    // Long enough to be cut into several pieces; the same text with its blocks in front of the sample.
    const answer = `${"Some words of the answer before it. ".repeat(20)}\n\n${text}`;
    const whole = render(<MarkdownContent content={answer} searchResults={sources} />);
    const expected = whole.container.innerHTML;
    whole.unmount();

    const view = render(<MarkdownContent content="" searchResults={sources} streaming cursor />);
    const step = 11;
    let first: Element | null = null;
    for (let end = step; end < answer.length + step; end += step) {
      view.rerender(<MarkdownContent content={answer.slice(0, end)} searchResults={sources} streaming cursor />);
      if (end > 720 && !first) first = view.container.querySelector(".markdown-content")!.firstElementChild;
    }
    view.rerender(<MarkdownContent content={answer} searchResults={sources} />);
    expect(view.container.innerHTML).toBe(expected);
    expect(view.container.querySelector(".markdown-content")!.firstElementChild).toBe(first);
  });

  it.each(STREAMED_MARKDOWN)("adds one cursor to a streaming text and nothing else, at every length: %s", (_name, text) => {
    const answer = `${"Words before it. ".repeat(40)}\n\n${text}`;
    const cursor = /<span class="streaming-cursor"><\/span>/g;
    for (let end = 1; end <= answer.length; end += 5) {
      const content = answer.slice(0, end);
      const plain = render(<MarkdownContent content={content} streaming />);
      const expected = plain.container.innerHTML;
      plain.unmount();
      const marked = render(<MarkdownContent content={content} streaming cursor />);
      const html = marked.container.innerHTML;
      marked.unmount();
      expect(html.match(cursor), content).toHaveLength(1);
      expect(html.replace(cursor, ""), content).toBe(expected);
    }
  });

  it.each([
    ["a paragraph, after its last words", "Some **bold** words", "P"],
    ["a heading", "Intro\n\n### Title", "H3"],
    ["the last item of a list", "- one\n- two", "LI"],
    ["the outer item holding a nested list", "1. a\n   - b", "LI"],
    ["a quote", "> quoted", "BLOCKQUOTE"],
    ["a code block still open, at the foot of its frame", "Here:\n\n```py\nx = 1", "DIV"],
    ["a table, after it", "| a |\n|---|\n| 1 |", "DIV"],
  ])("puts the cursor inside %s", (_name, content, parent) => {
    const { container } = render(<MarkdownContent content={content} streaming cursor />);
    const bar = container.querySelector(".streaming-cursor")!;
    expect(bar.parentElement!.tagName).toBe(parent);
    expect(bar.nextSibling).toBeNull();
    if (content.includes("```")) expect(bar.parentElement!.dataset.testid).toBe("code-block");
    if (content.startsWith("|")) expect(bar.parentElement!.classList).toContain("markdown-content");
    if (parent === "LI") expect(bar.parentElement!.parentElement!.parentElement!.classList).toContain("markdown-content");
  });

  it("renders a fence holding a shorter fence line as one code block, with nothing added after the text", () => {
    const { container } = render(<MarkdownContent content={"````md\n```js\nx\n````\n\nafter"} />);
    expect(screen.getAllByTestId("code-block")).toHaveLength(1);
    expect(container.querySelector(".markdown-content")!.lastElementChild!.outerHTML).toMatch(/^<p[^>]*>after<\/p>$/);
  });

  it("highlights the code of a streaming answer once its fence closes, and a finished answer's open fence at once", () => {
    const tokens = () => [...document.querySelectorAll("[data-testid=code-block]")].map((block) => block.querySelectorAll("span.token").length > 0);
    const closed = "```py\na = 1\n```\n\nAnd then:\n\n";
    const open = `${closed}\`\`\`python\ndef f():\n    return 1`;
    const { rerender } = render(<MarkdownContent content={open} streaming />);
    expect(tokens()).toEqual([true, false]);
    expect(screen.getAllByTestId("code-block")[1].textContent).toContain("python");
    rerender(<MarkdownContent content={`${open}\n\`\`\``} streaming />);
    expect(tokens()).toEqual([true, true]);
    rerender(<MarkdownContent content={open} />);
    expect(tokens()).toEqual([true, true]);
  });

  it("highlights known grammars and aliases, and leaves other languages plain", () => {
    const highlighted = (lang: string) => {
      const { container, unmount } = render(<MarkdownContent content={`\`\`\`${lang}\ndef f():\n    return "x"\n\`\`\``} />);
      const tokens = container.querySelectorAll("code span.token").length;
      unmount();
      return tokens;
    };
    expect(highlighted("python")).toBeGreaterThan(0);
    expect(highlighted("py")).toBeGreaterThan(0);
    expect(highlighted("HTML")).toBe(0);
    expect(highlighted("cobol")).toBe(0);
  });

  it("shows a one-line fence without a language as inline code, and a longer one as an unlabelled block", () => {
    const { container, unmount } = render(<MarkdownContent content={"```\nls -la\n```"} />);
    expect(screen.queryByTestId("code-block")).toBeNull();
    expect(container.querySelector("code")?.textContent).toBe("ls -la");
    unmount();

    render(<MarkdownContent content={"```\na\nb\n```"} />);
    const block = screen.getByTestId("code-block");
    expect(block.textContent).not.toMatch(/text|null/);
  });

  it("puts a swatch only before inline code that is a colour", () => {
    render(<MarkdownContent content={"`#ff8800` and `#ff8800aa` and `#zzz`"} />);
    expect(screen.getAllByTestId("colour-swatch")).toHaveLength(1);
  });

  it("hands registered fence languages to their block, matching case exactly", async () => {
    registerCodeBlock("html", async () => ({ default: ({ code }) => <div data-testid="widget">{code}</div> }));
    const { unmount } = render(<MarkdownContent content={"```html\n<p>hi</p>\n```"} />);
    expect(await screen.findByTestId("widget")).toHaveProperty("textContent", "<p>hi</p>");
    unmount();

    render(<MarkdownContent content={"```HTML\n<p>hi</p>\n```"} />);
    expect(screen.queryByTestId("widget")).toBeNull();
    expect(screen.getByTestId("code-block").textContent).toContain("HTML");
  });

  it("turns references into markers only where sources exist, with the source's title", () => {
    const onCitationClick = vi.fn();
    const outer = vi.fn();
    const sources = [{ title: "First" }, { title: "Second" }];
    render(
      <div onClick={outer}>
        <MarkdownContent
          content={"Fact [2], other [3], big [123].\n\n- item [1]\n\n*emph [1]*"}
          searchResults={sources}
          onCitationClick={onCitationClick}
        />
      </div>,
    );
    const markers = screen.getAllByTestId("citation-marker");
    expect(markers.map((m) => [m.textContent, m.getAttribute("title")])).toEqual([
      ["2", "Second"],
      ["1", "First"],
    ]);
    expect(document.body.textContent).toContain("other [3], big [123].");
    expect(document.body.textContent).toContain("emph [1]");

    fireEvent.click(markers[0]);
    expect(onCitationClick).toHaveBeenCalledWith(2);
    expect(outer).not.toHaveBeenCalled();
  });

  it("keeps web and mail link addresses, drops every other, and opens only web and mail addresses", async () => {
    render(
      <MarkdownContent
        content={[
          "[web](https://example.com/a)",
          "[mail](mailto:me@example.com)",
          "[local](/etc/passwd)",
          "[relative](docs/readme.md)",
          "[file](file:///tmp/x.sh)",
          "[script](javascript:alert(1))",
          "[phone](tel:123)",
        ].join(" ")}
      />,
    );
    const link = (name: string) => screen.getByText(name).closest("a")!;
    expect(link("web").getAttribute("href")).toBe("https://example.com/a");
    expect(link("web").getAttribute("target")).toBe("_blank");
    expect(link("web").getAttribute("rel")).toBe("noopener noreferrer");
    expect(link("mail").getAttribute("href")).toBe("mailto:me@example.com");
    for (const name of ["local", "relative", "file", "script", "phone"]) expect(link(name).hasAttribute("href")).toBe(false);

    for (const name of ["web", "mail", "local", "file", "script"]) fireEvent.click(link(name));
    await waitFor(() => expect(fake.desktop.opened).toHaveLength(2));
    expect(fake.desktop.opened.map((o) => o.target)).toEqual(["https://example.com/a", "mailto:me@example.com"]);
  });

  it("renders no Markdown images and shows raw HTML as text", () => {
    const { container } = render(<MarkdownContent content={'![alt](/tmp/a.png)\n\n<b onclick="x()">bold</b>'} />);
    expect(container.querySelector("img")).toBeNull();
    expect(container.querySelector("b")).toBeNull();
    expect(container.textContent).toContain('<b onclick="x()">');
  });

  it("renders tables, task lists and strikethrough", () => {
    const { container } = render(<MarkdownContent content={"| a | b |\n|---|---|\n| 1 | 2 |\n\n- [x] done\n\n~~old~~"} />);
    expect(container.querySelectorAll("th")).toHaveLength(2);
    expect(container.querySelector('input[type="checkbox"]')).not.toBeNull();
    expect(container.querySelector("del")?.textContent).toBe("old");
  });

  it("turns a newline inside a paragraph into a line break", () => {
    const { container } = render(<MarkdownContent content={"one\ntwo"} />);
    expect(container.querySelector("p br")).not.toBeNull();
  });
});

describe("CodeBlock", () => {
  it.each([
    [15, false],
    [16, true],
  ])("a block of %i lines is collapsible: %s", (n, collapsible) => {
    render(<CodeBlock codeString={lines(n)} language="text" />);
    const expand = screen.queryByText(`Expand all (${n} lines)`);
    expect(expand !== null).toBe(collapsible);
    if (!expand) return;
    fireEvent.click(expand);
    expect(screen.queryByText(/Expand all/)).toBeNull();
    fireEvent.click(screen.getByText("Collapse"));
    expect(screen.getByText(`Expand all (${n} lines)`)).toBeTruthy();
  });

  it("copies the code and confirms for two seconds", async () => {
    vi.useFakeTimers();
    try {
      render(<CodeBlock codeString={"echo hi"} language="bash" />);
      const button = screen.getByLabelText("Copy");
      await act(async () => {
        fireEvent.click(button);
      });
      expect(fake.desktop.clipboardText).toBe("echo hi");
      expect(button.getAttribute("title")).toBe("✓");
      await act(async () => {
        vi.advanceTimersByTime(2000);
      });
      expect(button.getAttribute("title")).toBe("Copy");
    } finally {
      vi.useRealTimers();
    }
  });

  it.each([
    ["python", "code.py", "py"],
    ["py", "code.txt", "txt"],
    [null, "code.txt", "txt"],
  ])("Save as for %j proposes %s, writes the file and snapshots it into the active conversation", async (language, name, ext) => {
    useChatStore.setState({ activeConversationId: "conv1" });
    fake.files.mkdir("/home/u");
    fake.desktop.dialogAnswers.push("/home/u/out.file");
    render(<CodeBlock codeString={"print(1)"} language={language} />);

    fireEvent.click(screen.getByLabelText("Save as"));

    await waitFor(() => expect(manifestOf("conv1")).toBeDefined());
    expect(fake.desktop.dialogRequests[0].args).toMatchObject({
      defaultPath: name,
      filters: [{ name: "Code File", extensions: [ext] }],
    });
    expect(fake.files.read("/home/u/out.file")).toBe("print(1)");
    expect(manifestOf("conv1")!.entries["/home/u/out.file"]).toMatchObject({ source: "code-save", refId: "", refKind: language ?? "text" });
    useChatStore.setState({ activeConversationId: null });
  });

  it("writes nothing when the save dialog is cancelled", async () => {
    useChatStore.setState({ activeConversationId: "conv2" });
    render(<CodeBlock codeString={"x"} language="json" />);
    fireEvent.click(screen.getByLabelText("Save as"));
    await waitFor(() => expect(fake.desktop.dialogRequests).toHaveLength(1));
    expect(fake.callsTo("plugin:fs|write_text_file")).toHaveLength(0);
    expect(fake.files.list().filter((path) => path.includes("/conv2/"))).toEqual([]);
    useChatStore.setState({ activeConversationId: null });
  });
});
