import { describe, expect, it } from "vitest";
import type { ConversationIndexEntry } from "../../conversations/records";
import { testProject } from "../../conversations/testing";
import { fitWithin } from "./avatarImage";
import { activeProjects, archivedProjects, displayTitle, exportFileName, recentConversations } from "./sidebarModel";

const entry = (id: string, createdAt: number, extra: Partial<ConversationIndexEntry> = {}): ConversationIndexEntry => ({
  id,
  title: `Title ${id}`,
  createdAt,
  updatedAt: createdAt,
  messageCount: 1,
  workspacePath: null,
  ...extra,
});

describe("displayTitle", () => {
  it.each([
    ["Summarise [Attachment: `/Users/me/a.pdf`] please", "Summarise please"],
    ["[Attachment: `/a b/c.png`] [Attachment: `/d.txt`]  Compare them", "Compare them"],
    ["[Attachment: `/only/this.pdf`]", "[Attachment: `/only/this.pdf`]"],
    ["  Plain  ", "Plain"],
    ["[Attachment: no backquotes]", "[Attachment: no backquotes]"],
  ])("%j → %j", (title, shown) => {
    expect(displayTitle(title)).toBe(shown);
  });
});

describe("recentConversations", () => {
  const index = Object.fromEntries(
    [
      entry("old", 1, { title: "Quarterly REPORT" }),
      entry("new", 3, { title: "weekly report" }),
      entry("task", 4, { scheduledTaskId: "s1" }),
      entry("trig", 5, { triggerId: "t1" }),
      entry("proj", 6, { projectId: "p1" }),
      entry("mid", 2, { title: "Holiday plans" }),
    ].map((e) => [e.id, e]),
  );

  it.each([
    ["", null, ["new", "mid", "old"]],
    ["Report", null, ["new", "old"]],
    ["PLANS", null, ["mid"]],
    ["nothing like it", null, []],
    ["", "new", ["mid", "old"]],
  ])("search %j hiding %j lists %j", (search, hidden, ids) => {
    expect(recentConversations(index, search, hidden).map((e) => e.id)).toEqual(ids);
  });

  it("searches the raw title, attachment markers included", () => {
    const withMarker = { a: entry("a", 1, { title: "[Attachment: `/x/budget.xlsx`] check" }) };
    expect(recentConversations(withMarker, "budget").map((e) => e.id)).toEqual(["a"]);
  });
});

describe("project order", () => {
  const projects = Object.fromEntries(
    [
      testProject("recent", { lastActiveAt: 50 }),
      testProject("pinnedOld", { pinned: true, lastActiveAt: 1 }),
      testProject("older", { lastActiveAt: 10 }),
      testProject("gone", { archived: true, updatedAt: 5 }),
      testProject("goneLater", { archived: true, updatedAt: 9, pinned: true }),
    ].map((p) => [p.id, p]),
  );

  it("lists pinned projects first, then the most recently active; archived ones by last change", () => {
    expect(activeProjects(projects).map((p) => p.id)).toEqual(["pinnedOld", "recent", "older"]);
    expect(archivedProjects(projects).map((p) => p.id)).toEqual(["goneLater", "gone"]);
  });
});

describe("small helpers", () => {
  it.each([
    [{ id: "abc", title: "Plan" }, "tarvolen-conversation-Plan.tarvolen.json"],
    [{ id: "abc", title: "" }, "tarvolen-conversation-abc.tarvolen.json"],
    [{ id: "abc", title: "A/B test \\ ../x" }, "tarvolen-conversation-A-B test - ..-x.tarvolen.json"],
  ])("export file name of %j", (conv, name) => {
    expect(exportFileName(conv)).toBe(name);
  });

  it.each([
    [4000, 3000, { width: 256, height: 192 }],
    [300, 1200, { width: 64, height: 256 }],
    [120, 80, { width: 120, height: 80 }],
    [10000, 1, { width: 256, height: 1 }],
  ])("an avatar of %i × %i is drawn at %j", (w, h, size) => {
    expect(fitWithin(w, h)).toEqual(size);
  });
});
