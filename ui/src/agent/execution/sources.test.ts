import { describe, expect, it } from "vitest";
import { extractSources, parseSearchJson, stripSourcesSection } from "./sources";

describe("parseSearchJson", () => {
  it.each<[string, string, unknown]>([
    ["the list in a comment", 'Results:\n<!--SEARCH_JSON:[{"url":"https://a"}]-->\nmore', [{ url: "https://a" }]],
    ["a whole-text list", '[{"title":"t"}]', [{ title: "t" }]],
    ["a comment that does not parse, falling back to the text", "<!--SEARCH_JSON:[oops-->", null],
    ["an object", '{"results":[]}', null],
    ["plain text", "nothing here", null],
  ])("reads %s", (_name, text, expected) => {
    expect(parseSearchJson(text)).toEqual(expected);
  });
});

const ANSWER = "北京今天晴，最高气温 12 度。";

describe("stripSourcesSection", () => {
  it.each([
    ["a 参考资料 heading with two numbered lines", `${ANSWER}\n\n## 参考资料\n[1] 中国天气网 https://www.weather.com.cn/beijing\n[2] 《新闻》 - https://news.example.org/a?b=1\n`],
    ["an English heading with a colon and numbered lines", `${ANSWER}\n\nSources:\n1. Weather https://weather.example\n2. News https://news.example`],
    ["entries on the heading's own line", `${ANSWER}\n来源：[1] 天气 https://a.example [2] 新闻 https://b.example`],
    ["a lower-case heading", `${ANSWER}\n### references\n[1] https://a.example`],
  ])("removes %s", (_name, text) => {
    expect(stripSourcesSection(text)).toBe(ANSWER);
  });

  it.each([
    ["an answer without sources", `${ANSWER}  \n`, ANSWER],
    ["a heading with lines that carry no address", `${ANSWER}\n\n来源：\n1. 个人经验`, `${ANSWER}\n\n来源：\n1. 个人经验`],
    ["a sources list followed by more text", `来源：\n[1] A https://a.example\n\n以上是全部内容。`, `来源：\n[1] A https://a.example\n\n以上是全部内容。`],
    ["the word inside a sentence", `The Source of truth is [1] https://a.example`, `The Source of truth is [1] https://a.example`],
  ])("leaves %s", (_name, text, expected) => {
    expect(stripSourcesSection(text)).toBe(expected);
  });
});

describe("extractSources", () => {
  it("collects the numbered entries after the sources word with their host names", () => {
    const text = `${ANSWER}\n\n## 参考资料\n[1] 中国天气网 https://www.weather.com.cn/beijing\n[2] 《新闻》 - https://news.example.org/a?b=1\n`;
    expect(extractSources(text)).toEqual([
      { title: "中国天气网", url: "https://www.weather.com.cn/beijing", snippet: "", source: "www.weather.com.cn" },
      { title: "新闻", url: "https://news.example.org/a?b=1", snippet: "", source: "news.example.org" },
    ]);
  });

  it("names an untitled entry by its number and stops an address at a bracket", () => {
    expect(extractSources("Sources: [3] https://a.example/x) [4]【】— http://b.example")).toEqual([
      { title: "Source 3", url: "https://a.example/x", snippet: "", source: "a.example" },
      { title: "Source 4", url: "http://b.example", snippet: "", source: "b.example" },
    ]);
  });

  it.each([
    ["no sources word", "[1] A https://a.example"],
    ["no numbered entries", "来源：网络"],
  ])("answers null with %s", (_name, text) => {
    expect(extractSources(text)).toBeNull();
  });
});
