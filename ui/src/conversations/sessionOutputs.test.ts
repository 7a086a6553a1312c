import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { processToolResult } from "./sessionOutputs";
import { appDataFor, installDisk, WRITE, type Disk } from "./testing";

const conversations = `${appDataFor()}/conversations`;
let disk: Disk;

beforeEach(() => {
  disk = installDisk();
});

afterEach(() => {
  disk.uninstall();
});

describe("processToolResult", () => {
  it("keeps a result of exactly 8,192 characters", async () => {
    const text = "a".repeat(8_192);
    expect(await processToolResult("conv-1", "toolu_1", text)).toEqual({ stored: text, offloaded: false });
    expect(disk.has(`${conversations}/conv-1/results`)).toBe(false);
  });

  it("moves a longer result to the conversation's results folder and keeps a reference", async () => {
    const text = "b".repeat(8_193);
    const { stored, offloaded } = await processToolResult("conv-1", "toolu_2", text);
    expect(offloaded).toBe(true);
    expect(stored).toBe(`[session-memory:toolu_2]\n[Full output: 8193 chars, showing first 500 chars]\n${"b".repeat(500)}...`);
    expect(disk.read(`${conversations}/conv-1/results/toolu_2.txt`)).toBe(text);
  });

  it("never lets a tool-use id name another folder", async () => {
    await processToolResult("conv-1", "../../x\\y", "c".repeat(9_000));
    expect(disk.read(`${conversations}/conv-1/results/.._.._x_y.txt`)).toBe("c".repeat(9_000));
  });

  it("lets a failing write reach the caller", async () => {
    disk.fail(WRITE, "/results/");
    await expect(processToolResult("conv-1", "toolu_3", "d".repeat(9_000))).rejects.toBeDefined();
  });
});
