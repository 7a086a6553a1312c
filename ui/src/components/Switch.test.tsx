import { act } from "react";
import { cleanup, render as mount } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { Switch, type SwitchSize } from "./Switch";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const render = (node: React.ReactNode) => act(async () => void mount(node));
const switchEl = () => document.querySelector<HTMLButtonElement>('[role="switch"]')!;

afterEach(cleanup);

describe("Switch", () => {
  it("asks its handler for the opposite value and keeps the click from the row around it", async () => {
    const onChange = vi.fn();
    const onRow = vi.fn();
    await render(
      <div onClick={onRow}>
        <Switch checked onChange={onChange} />
      </div>,
    );
    expect(switchEl().getAttribute("aria-checked")).toBe("true");
    await act(async () => switchEl().click());
    expect(onChange).toHaveBeenCalledWith(false);
    expect(onRow).not.toHaveBeenCalled();
  });

  it("does nothing while disabled", async () => {
    const onChange = vi.fn();
    await render(<Switch checked={false} disabled onChange={onChange} />);
    await act(async () => switchEl().click());
    expect(onChange).not.toHaveBeenCalled();
    expect(switchEl().className).toContain("cursor-not-allowed");
  });

  it.each<[SwitchSize, number, number, number]>([
    ["sm", 28, 16, 12],
    ["md", 36, 20, 14],
    ["lg", 40, 24, 20],
  ])("%s: %ix%i track; the knob sits 2 px inside the left edge off and the right edge on", async (size, width, height, knob) => {
    await render(<Switch size={size} checked onChange={() => {}} />);
    const track = switchEl();
    const thumb = track.firstElementChild as HTMLElement;
    expect([track.style.width, track.style.height]).toEqual([`${width}px`, `${height}px`]);
    expect([thumb.style.width, thumb.style.left]).toEqual([`${knob}px`, "2px"]);
    const shift = Number(/translateX\((\d+)px\)/.exec(thumb.style.transform)![1]);
    expect(width - (2 + shift + knob)).toBe(2);
  });
});
