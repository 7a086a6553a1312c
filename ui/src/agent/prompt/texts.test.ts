import { describe, expect, it } from "vitest";
import { computerUseText, planningRulesText } from "./texts";

describe("prompt lines that name the system's programs", () => {
  const macOnly = /osascript|defaults|Finder|open -a|\/Applications/;

  it("name Linux programs on Linux", () => {
    const linux = `${planningRulesText("linux")}\n${computerUseText("linux")}`;
    expect(linux).not.toMatch(macOnly);
    expect(linux).toContain("run_command（gsettings）");
    expect(linux).toContain("gtk-launch");
    expect(linux).toContain("~/.local/share/applications");
    expect(linux).toContain("xdg-open");
  });

  it("keep the macOS programs on macOS", () => {
    expect(planningRulesText("macos")).toContain("run_command（osascript/defaults）");
    expect(computerUseText("macos")).toContain('open -a "应用名"');
  });
});
