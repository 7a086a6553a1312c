import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { WRITE, appDataFor, installDisk, type Disk } from "./testing";

const CONVERSATIONS = `${appDataFor()}/conversations`;
const fileOf = (id: string) => `${CONVERSATIONS}/${id}/checkpoint.json`;
const NOW = 1_750_000_000_000;
const MINUTE = 60_000;

let checkpoints: typeof import("./checkpoint");
let disk: Disk;

const checkpoint = (conversationId: string, timestamp: number, extra: object = {}) => ({
  conversationId,
  loopId: "loop1",
  turnCount: 2,
  lastMessageId: "",
  status: "llm_calling",
  timestamp,
  ...extra,
});

beforeEach(async () => {
  vi.resetModules();
  disk = installDisk();
  checkpoints = await import("./checkpoint");
});

afterEach(() => disk.uninstall());

describe("checkpoint file", () => {
  it("is written as compact JSON in the conversation's folder and removed when cleared", async () => {
    const record = checkpoint("c1", NOW);
    await checkpoints.writeCheckpoint(record);
    expect(disk.read(fileOf("c1"))).toBe(JSON.stringify(record));
    await checkpoints.clearCheckpoint("c1");
    expect(disk.has(fileOf("c1"))).toBe(false);
    await expect(checkpoints.clearCheckpoint("c1")).resolves.toBeUndefined();
  });

  it("swallows a failed write", async () => {
    disk.fail(WRITE, "checkpoint.json");
    await expect(checkpoints.writeCheckpoint(checkpoint("c1", NOW))).resolves.toBeUndefined();
  });
});

describe("orphaned checkpoints", () => {
  it("answers those at most an hour old and deletes stale and unreadable ones", async () => {
    const fresh = checkpoint("fresh", NOW - 59 * MINUTE);
    const edge = checkpoint("edge", NOW - 60 * MINUTE);
    disk.put(fileOf("fresh"), JSON.stringify(fresh));
    disk.put(fileOf("edge"), JSON.stringify(edge));
    disk.put(fileOf("stale"), JSON.stringify(checkpoint("stale", NOW - 61 * MINUTE)));
    disk.put(fileOf("broken"), '{"conversationId":"broken",');
    disk.put(fileOf("shapeless"), "[1,2]");
    disk.put(`${CONVERSATIONS}/quiet/messages.jsonl`, "");
    disk.put(`${CONVERSATIONS}/index.json`, "{}");

    const found = await checkpoints.findOrphanedCheckpoints(NOW);
    expect(found.map((c) => c.conversationId).sort()).toEqual(["edge", "fresh"]);
    expect(found.find((c) => c.conversationId === "fresh")).toEqual(fresh);
    for (const gone of ["stale", "broken", "shapeless"]) expect(disk.has(fileOf(gone))).toBe(false);
    expect(disk.has(fileOf("fresh"))).toBe(true);
  });

  it("answers nothing when there is no conversations folder", async () => {
    expect(await checkpoints.findOrphanedCheckpoints(NOW)).toEqual([]);
  });
});
