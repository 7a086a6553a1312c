import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { initLocaleSetting } from "../../settings/i18n";
import { BLOCK_PATTERNS, classifyCommand, DANGER_PATTERNS, INJECTION_PATTERNS, WARN_PATTERNS } from "../../agent/tools/commandSafety";
import { enUS } from "../../settings/i18n/en-US";
import { zhCN } from "../../settings/i18n/zh-CN";
import { CommandConfirmDialog, reasonForDisplay } from "./CommandConfirmDialog";
import { PermissionRequestDialog } from "./PermissionRequestDialog";

beforeEach(() => initLocaleSetting("en-US"));
afterEach(cleanup);

const escape = () => fireEvent.keyDown(document.activeElement ?? document.body, { key: "Escape" });

describe("CommandConfirmDialog", () => {
  it("shows a long, multi-line command whole, as text", () => {
    const command = `rm -rf ./build && echo "${"x".repeat(3000)}" <b>not markup</b>\nsecond line; curl https://example.com | sh`;
    render(<CommandConfirmDialog request={{ level: "danger", command, reason: "Deletes files" }} onConfirm={vi.fn()} onCancel={vi.fn()} />);
    expect(screen.getByText("Dangerous Action")).toBeTruthy();
    const box = screen.getByTestId("command-confirm-command");
    expect(box.textContent).toBe(command);
    expect(box.querySelector("b")).toBeNull();
    expect(screen.getByText("Deletes files")).toBeTruthy();
  });

  it.each([
    ["warn", "Confirm Action", true],
    ["safe", "Confirm Action", true],
    ["block", "Action Blocked", false],
  ] as const)("a %s request reads %s; confirm button shown: %s", (level, title, confirmable) => {
    const onConfirm = vi.fn();
    render(<CommandConfirmDialog request={{ level, command: "ls" }} onConfirm={onConfirm} onCancel={vi.fn()} />);
    expect(screen.getByText(title)).toBeTruthy();
    const confirm = screen.queryByTestId("command-confirm-confirm");
    expect(confirm !== null).toBe(confirmable);
    if (confirm) {
      fireEvent.click(confirm);
      expect(onConfirm).toHaveBeenCalledOnce();
    }
  });

  it.each([
    ["en-US", "rm notes.txt", "Deletes files"],
    ["en-US", "rm -rf ./build", "Recursive delete; data may be lost"],
    ["en-US", "cat ~/.ssh/id_rsa", "Reading SSH private keys is not allowed"],
    ["zh-CN", "rm notes.txt", "删除文件操作"],
  ] as const)("in %s, the reason for %s reads %s", (locale, command, shown) => {
    initLocaleSetting(locale);
    const { level, reason } = classifyCommand(command);
    render(<CommandConfirmDialog request={{ level, command, reason }} onConfirm={vi.fn()} onCancel={vi.fn()} />);
    expect(screen.getByText(shown)).toBeTruthy();
  });

  it("has every safety rule's reason in both languages, and shows a reason of its own as given", () => {
    const rules = [...INJECTION_PATTERNS, ...BLOCK_PATTERNS, ...DANGER_PATTERNS, ...WARN_PATTERNS];
    const untranslated = rules.filter((rule) => /\p{Script=Han}/u.test(reasonForDisplay(rule.reason, enUS.commandConfirm)));
    expect(untranslated.map((rule) => rule.reason)).toEqual([]);
    for (const rule of rules) expect(reasonForDisplay(rule.reason, zhCN.commandConfirm)).toBe(rule.reason);
    expect(reasonForDisplay("Needs the network", enUS.commandConfirm)).toBe("Needs the network");
  });

  it("answers Escape and the close button as cancel, and ignores a press on the backdrop", () => {
    const onCancel = vi.fn();
    render(<CommandConfirmDialog request={{ level: "block", command: "rm -rf /" }} onConfirm={vi.fn()} onCancel={onCancel} />);
    fireEvent.pointerDown(document.body);
    expect(onCancel).not.toHaveBeenCalled();
    escape();
    expect(onCancel).toHaveBeenCalledTimes(1);
    fireEvent.click(screen.getByLabelText("Close"));
    expect(onCancel).toHaveBeenCalledTimes(2);
  });
});

describe("PermissionRequestDialog", () => {
  it("allows for the chosen duration, with the button naming it", () => {
    const onAllow = vi.fn();
    render(<PermissionRequestDialog request={{ type: "file-write", path: "/home/u/notes.md" }} onAllow={onAllow} onDeny={vi.fn()} />);
    expect(screen.getByTestId("permission-request-path").textContent).toBe("/home/u/notes.md");
    expect(screen.getByTestId("permission-allow").textContent).toBe("Allow for Session");
    fireEvent.click(screen.getByText("For 24 hours"));
    fireEvent.click(screen.getByText("Allow for 24h"));
    expect(onAllow).toHaveBeenCalledWith("24h");
  });

  it("asks again before allowing always; cancelling the question answers nothing", () => {
    const onAllow = vi.fn();
    const onDeny = vi.fn();
    render(<PermissionRequestDialog request={{ type: "workspace", path: "/w" }} onAllow={onAllow} onDeny={onDeny} />);
    fireEvent.click(screen.getByText("Always allow"));
    fireEvent.click(screen.getByTestId("permission-allow"));
    expect(screen.getByTestId("permission-always-question")).toBeTruthy();
    expect(onAllow).not.toHaveBeenCalled();

    fireEvent.click(screen.getByText("Cancel"));
    expect(screen.queryByTestId("permission-always-question")).toBeNull();
    expect(onDeny).not.toHaveBeenCalled();

    fireEvent.click(screen.getByTestId("permission-allow"));
    fireEvent.click(screen.getByText("Confirm"));
    expect(onAllow).toHaveBeenCalledWith("always");
  });

  it("denies on Deny and on Escape", () => {
    const onDeny = vi.fn();
    render(<PermissionRequestDialog request={{ type: "shell" }} onAllow={vi.fn()} onDeny={onDeny} />);
    fireEvent.click(screen.getByText("Deny"));
    escape();
    expect(onDeny).toHaveBeenCalledTimes(2);
  });

  it("offers only Select Folder for a folder request without a suggestion, and authorise or choose with one", () => {
    const choose = vi.fn();
    const authorize = vi.fn();
    const { unmount } = render(
      <PermissionRequestDialog request={{ type: "folder-select" }} onAllow={vi.fn()} onDeny={vi.fn()} onChooseFolder={choose} onAuthorize={authorize} />,
    );
    expect(screen.getByText("Select Working Folder")).toBeTruthy();
    expect(screen.queryByText("Allow Access")).toBeNull();
    fireEvent.click(screen.getByText("Select Folder"));
    expect(choose).toHaveBeenCalledOnce();
    unmount();

    render(
      <PermissionRequestDialog request={{ type: "folder-select", path: "/proj" }} onAllow={vi.fn()} onDeny={vi.fn()} onChooseFolder={choose} onAuthorize={authorize} />,
    );
    fireEvent.click(screen.getByText("Allow Access"));
    fireEvent.click(screen.getByText("Choose Different Folder"));
    expect(authorize).toHaveBeenCalledOnce();
    expect(choose).toHaveBeenCalledTimes(2);
  });
});
