import { describe, expect, it } from "vitest";
import { shiftIntoWindow } from "./useKeepInWindow";

describe("shiftIntoWindow", () => {
  const box = (left: number, top: number, width = 288, height = 300) => ({ left, top, right: left + width, bottom: top + height });
  it.each([
    ["inside", box(100, 100), { x: 0, y: 0 }],
    // The model picker opened from a button near the right edge of a 1000 px window.
    ["33 px past the right edge", box(745, 400), { x: -41, y: 0 }],
    ["past the left edge", box(-20, 400), { x: 28, y: 0 }],
    ["above the top", box(100, -50), { x: 0, y: 58 }],
    ["below the bottom", box(100, 600), { x: 0, y: -108 }],
    ["wider than the window: its left edge stays visible", box(0, 100, 1200), { x: 8, y: 0 }],
  ])("a box %s moves by %j", (_name, rect, shift) => {
    expect(shiftIntoWindow(rect, 1000, 800)).toEqual(shift);
  });
});
