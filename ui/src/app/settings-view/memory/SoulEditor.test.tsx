import { act } from "react";
import { fireEvent, render as mount } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { getDefaultSoulTemplate } from "../../../conversations/memory";
import { HOME } from "../../../conversations/memory/testing";
import { WRITE, type Disk } from "../../../conversations/testing";
import { useSettingsStore } from "../../../settings";
import { getRecentLogs } from "../../../base/logger";
import { byTestId as $, click, flush } from "../testing";
import { SOUL_SAVED_SHOWN_MS, SOUL_SAVE_DELAY_MS, SoulEditor } from "./SoulEditor";
import { setUpMemoryPageTest, tearDownMemoryPageTest } from "./testing";

const SOUL = `${HOME}/.tarvolen/SOUL.md`;
const TEMPLATE = getDefaultSoulTemplate();

let disk: Disk;

const render = async () => {
  const view = await act(async () => mount(<SoulEditor />));
  await flush();
  return view;
};
const editor = () => $("soul-text") as HTMLTextAreaElement;
const type = (value: string) => act(async () => void fireEvent.change(editor(), { target: { value } }));
/** Moves the clock on and lets the save it starts (several platform calls) finish. */
async function wait(ms: number): Promise<void> {
  await act(async () => void vi.advanceTimersByTime(ms));
  await flush();
  await flush();
}
const soulWrites = () => disk.fake.callsTo(WRITE).filter((args) => args?.path === SOUL);
const saveState = () => $("soul-save-state")?.textContent ?? null;

beforeEach(() => {
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
  disk = setUpMemoryPageTest();
});

afterEach(() => tearDownMemoryPageTest(disk));

describe("loading", () => {
  it.each([
    { name: "a missing file shows the default template", file: undefined, shown: TEMPLATE, red: false },
    { name: "an empty file shows the default template", file: "\n", shown: TEMPLATE, red: false },
    { name: "a custom file shows trimmed", file: "\n# Tone\nWarm.\n\n", shown: "# Tone\nWarm.", red: false },
    {
      name: "a file over the limit shows cut, with the note and a red counter",
      file: "x".repeat(2500),
      shown: `${"x".repeat(2000)}\n...(性格设定已截断，请精简内容)`,
      red: true,
    },
  ])("$name", async ({ file, shown, red }) => {
    if (file !== undefined) disk.put(SOUL, file);
    await render();
    expect(editor().value).toBe(shown);
    expect($("soul-counter")!.textContent).toBe(`${shown.length} / 2000`);
    expect($("soul-counter")!.className.includes("text-tarvolen-danger")).toBe(red);
    expect($("soul-restore") !== null).toBe(shown !== TEMPLATE);
  });
});

describe("saving", () => {
  it("saves once, a while after the last keystroke, and not when the text is back to what was saved", async () => {
    disk.put(SOUL, "# Tone\nWarm.");
    await render();
    await type("# Tone\nWarm and brief.");
    await wait(SOUL_SAVE_DELAY_MS - 100);
    await type("# Tone\nWarm and brief!");
    await wait(SOUL_SAVE_DELAY_MS - 1);
    expect(soulWrites()).toHaveLength(0);

    const hold = disk.hold(WRITE, "SOUL.md");
    await wait(1);
    expect(saveState()).toBe("Saving...");
    hold();
    await flush();
    expect(saveState()).toBe("Saved");
    expect(disk.read(SOUL)).toBe("# Tone\nWarm and brief!\n");
    expect(soulWrites()).toHaveLength(1);
    await wait(SOUL_SAVED_SHOWN_MS);
    expect(saveState()).toBeNull();

    await type("# Tone\nWarm and brief!?");
    await type("# Tone\nWarm and brief!");
    await wait(SOUL_SAVE_DELAY_MS);
    expect(soulWrites()).toHaveLength(1);
    expect(saveState()).toBeNull();
  });

  it("still writes a pending save when the tab closes", async () => {
    const view = await render();
    await type("Be terse.");
    await act(async () => view.unmount());
    await flush();
    expect(disk.read(SOUL)).toBe("Be terse.\n");
  });

  it("logs a failed save and returns to idle", async () => {
    await render();
    disk.fail(WRITE, "SOUL.md");
    await type("Be terse.");
    await wait(SOUL_SAVE_DELAY_MS);
    expect(saveState()).toBeNull();
    expect(getRecentLogs({ module: "SoulEditor" }).map((e) => e.message)).toContain("Failed to save soul:");
  });

  it("restores the default after a confirmation: the pending save is dropped and the file emptied", async () => {
    disk.put(SOUL, "# Tone\nWarm.");
    await render();
    await type("# Tone\nCold.");
    await click($("soul-restore")!);
    expect($("confirm-dialog")!.textContent).toContain("Your custom personality will be cleared and reset to the factory default. Are you sure?");
    await click($("confirm-dialog-confirm")!);
    await flush();
    await wait(SOUL_SAVE_DELAY_MS);
    expect(disk.read(SOUL)).toBe("");
    expect(soulWrites()).toHaveLength(1);
    expect(editor().value).toBe(TEMPLATE);
    expect($("soul-restore")).toBeNull();
  });
});

it("selects the proactivity level at once", async () => {
  await render();
  expect($("proactivity-companion")!.getAttribute("aria-checked")).toBe("true");
  await click($("proactivity-butler")!);
  expect(useSettingsStore.getState().soul.proactivity).toBe("butler");
  expect($("proactivity-butler")!.getAttribute("aria-checked")).toBe("true");
  expect($("proactivity-companion")!.getAttribute("aria-checked")).toBe("false");
});
