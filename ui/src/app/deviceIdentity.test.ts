import { afterEach, describe, expect, it } from "vitest";
import { DEVICE_ID_KEY, getDeviceId } from "./deviceIdentity";

afterEach(() => localStorage.clear());

describe("getDeviceId", () => {
  it("makes a random version-4 UUID once and answers it on every call and after a reload", () => {
    const id = getDeviceId();
    expect(id).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    expect(getDeviceId()).toBe(id);
    expect(localStorage.getItem(DEVICE_ID_KEY)).toBe(id);
  });

  it("makes a new one when local storage was cleared", () => {
    const id = getDeviceId();
    localStorage.clear();
    expect(getDeviceId()).not.toBe(id);
  });
});
