import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createFakePlatform, type FakePlatform } from "../platform/fake";
import {
  SEEN_ANNOUNCEMENTS_KEY,
  currentAnnouncement,
  isWebAddress,
  markAnnouncementSeen,
  openAnnouncementLink,
  readSeenAnnouncements,
  useAnnouncementStore,
} from "./announcements";

let fake: FakePlatform;
beforeEach(() => {
  localStorage.clear();
  fake = createFakePlatform().install();
  vi.spyOn(console, "warn").mockImplementation(() => {});
});
afterEach(() => fake.uninstall());

describe("seen announcements", () => {
  it.each([["not json"], ['{"a":1}'], ["null"]])("a stored value %j counts as none", (raw) => {
    localStorage.setItem(SEEN_ANNOUNCEMENTS_KEY, raw);
    expect(readSeenAnnouncements()).toEqual([]);
    markAnnouncementSeen("x");
    expect(readSeenAnnouncements()).toEqual(["x"]);
  });

  it("keeps only the last 200 ids", () => {
    for (let i = 0; i < 205; i++) markAnnouncementSeen(`id-${i}`);
    const seen = readSeenAnnouncements();
    expect(seen).toHaveLength(200);
    expect(seen[0]).toBe("id-5");
    expect(seen.at(-1)).toBe("id-204");
  });

  it("shows the first unseen one, and the next after a dismissal", () => {
    const list = [
      { id: "1", type: "feature", title: "One" },
      { id: "2", type: "odd", title: "Two" },
    ];
    useAnnouncementStore.getState().receive(list);
    useAnnouncementStore.getState().receive([]);
    expect(currentAnnouncement(useAnnouncementStore.getState().announcements, readSeenAnnouncements())?.id).toBe("1");
    useAnnouncementStore.getState().dismiss("1");
    expect(currentAnnouncement(useAnnouncementStore.getState().announcements, readSeenAnnouncements())?.id).toBe("2");
  });
});

describe("announcement links", () => {
  it.each([
    ["https://tarvolen.ai/news", true],
    ["http://example.com", true],
    ["file:///etc/passwd", false],
    ["javascript:alert(1)", false],
    ["mailto:a@b.c", false],
    ["not a url", false],
  ])("%s opens: %s", async (url, opens) => {
    expect(isWebAddress(url)).toBe(opens);
    openAnnouncementLink(url);
    await vi.waitFor(() => expect(fake.callsTo("plugin:opener|open_url")).toHaveLength(opens ? 1 : 0));
  });
});
