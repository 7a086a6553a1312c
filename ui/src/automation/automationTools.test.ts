// The three automation tools as the model uses them: what each action
// checks, what it changes, and the text it answers.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installDisk, type Disk } from "../conversations/testing";
import { inTimeZone, resetAutomationStores } from "./testing";
import { manageFileWatchTool, manageScheduledTaskTool, manageTriggerTool } from "./automationTools";
import { useScheduleStore } from "./schedule/scheduleStore";
import { useTriggerStore } from "./triggers/triggerStore";
import { triggerEngine } from "./triggers/triggerEngine";
import { resetFileWatchers } from "./fileWatcher";

inTimeZone();

let disk: Disk;
const task = (input: Record<string, unknown>) => manageScheduledTaskTool.execute(input) as Promise<string>;
const trigger = (input: Record<string, unknown>) => manageTriggerTool.execute(input) as Promise<string>;
const watch = (input: Record<string, unknown>) => manageFileWatchTool.execute(input) as Promise<string>;
const onlyTask = () => Object.values(useScheduleStore.getState().tasks)[0]!;
const onlyTrigger = () => Object.values(useTriggerStore.getState().triggers)[0]!;

beforeEach(() => {
  disk = installDisk();
  resetAutomationStores();
  resetFileWatchers();
  vi.useFakeTimers({ toFake: ["Date"] });
  vi.setSystemTime(new Date(2025, 2, 14, 10, 0, 0));
});
afterEach(() => {
  vi.useRealTimers();
  resetFileWatchers();
  disk.uninstall();
});

describe("manage_scheduled_task", () => {
  it.each<[string, Record<string, unknown>, object]>([
    ["daily without a time at 09:00", { frequency: "daily" }, { frequency: "daily", time: { hour: 9, minute: 0 } }],
    ["hourly without a minute at minute 0", { frequency: "hourly", time_hour: 7 }, { frequency: "hourly", time: { hour: 0, minute: 0 } }],
    ["weekly without a day on Monday", { frequency: "weekly", time_hour: 8 }, { frequency: "weekly", time: { hour: 8, minute: 0 }, dayOfWeek: 1 }],
    ["manual without a time", { frequency: "manual", time_hour: 8 }, { frequency: "manual" }],
  ])("creates %s", async (_name, fields, schedule) => {
    await task({ action: "create", name: "晨报", prompt: "总结", ...fields });
    expect(onlyTask().schedule).toEqual(schedule);
  });

  it("answers a created task's id, frequency and next run", async () => {
    const text = await task({ action: "create", name: "晨报", prompt: "总结", frequency: "daily", skill_name: "inbox", workspace_path: "/w" });
    const { id } = onlyTask();
    expect(text).toBe(`成功创建定时任务「晨报」\nID: ${id}\n频率: daily\n下次执行: 2025/3/15 09:00:00`);
    expect(onlyTask()).toMatchObject({ skillName: "inbox", workspacePath: "/w" });
    expect(await task({ action: "create", name: "手动", prompt: "p", frequency: "manual" })).toContain("下次执行: 无");
  });

  it.each<[Record<string, unknown>, string]>([
    [{ prompt: "p", frequency: "daily" }, "Error: 缺少任务名称 (name)"],
    [{ name: "n", frequency: "daily" }, "Error: 缺少执行指令 (prompt)"],
    [{ name: "n", prompt: "p" }, "Error: 缺少执行频率 (frequency)"],
    [{ name: "n", prompt: "p", frequency: "yearly" }, 'Error: 无效的执行频率 "yearly"。可用: hourly, daily, weekly, weekdays, manual'],
    [{ name: "n", prompt: "p", frequency: "daily", time_hour: 24 }, "Error: time_hour 必须在 0-23 之间"],
    [{ name: "n", prompt: "p", frequency: "daily", time_minute: -1 }, "Error: time_minute 必须在 0-59 之间"],
    [{ name: "n", prompt: "p", frequency: "weekly", day_of_week: 7 }, "Error: day_of_week 必须在 0-6 之间 (0=周日)"],
  ])("refuses %j", async (fields, error) => {
    expect(await task({ action: "create", ...fields })).toBe(error);
    expect(useScheduleStore.getState().tasks).toEqual({});
  });

  it("refuses a second active task of one name, but not beside a paused one", async () => {
    await task({ action: "create", name: "晨报", prompt: "p", frequency: "daily" });
    const { id } = onlyTask();
    expect(await task({ action: "create", name: "晨报", prompt: "p", frequency: "daily" })).toBe(
      `Error: 已存在同名活跃任务「晨报」(ID: ${id})，请勿重复创建。如需修改请使用 update 操作。`,
    );
    expect(await task({ action: "pause", task_id: id })).toBe(`已暂停定时任务「晨报」(ID: ${id})`);
    expect(await task({ action: "pause", task_id: id })).toBe("任务「晨报」已经处于暂停状态。");
    expect(await task({ action: "create", name: "晨报", prompt: "p", frequency: "daily" })).toMatch(/^成功创建/);
  });

  it("updates without range checks, keeping what is not given", async () => {
    await task({ action: "create", name: "晨报", prompt: "p", frequency: "weekly", time_hour: 8, day_of_week: 3 });
    const { id } = onlyTask();
    expect(await task({ action: "update", task_id: id, time_hour: 24 })).toBe(`成功更新定时任务「晨报」(ID: ${id})`);
    expect(onlyTask().schedule).toEqual({ frequency: "weekly", time: { hour: 24, minute: 0 }, dayOfWeek: 3 });
    expect(await task({ action: "update", task_id: id, name: "周报", frequency: "daily" })).toBe(`成功更新定时任务「周报」(ID: ${id})`);
    expect(onlyTask().schedule).toEqual({ frequency: "daily", time: { hour: 24, minute: 0 } });
    expect(onlyTask().prompt).toBe("p");
  });

  it("lists, resumes, deletes, and names what it cannot find", async () => {
    expect(await task({ action: "list" })).toBe("当前没有定时任务。");
    await task({ action: "create", name: "晨报", prompt: "p", frequency: "daily" });
    const { id } = onlyTask();
    expect(await task({ action: "list", status_filter: "paused" })).toBe("没有已暂停的定时任务。");
    expect(await task({ action: "list" })).toBe(`定时任务列表 (1 个):\n\n- [✅] 晨报 (ID: ${id})\n  频率: daily | 下次执行: 2025/3/15 09:00:00 | 已执行: 0 次`);
    expect(await task({ action: "resume", task_id: id })).toBe("任务「晨报」已经处于活跃状态。");
    await task({ action: "pause", task_id: id });
    expect(await task({ action: "resume", task_id: id })).toBe(`已恢复定时任务「晨报」(ID: ${id})\n下次执行: 2025/3/15 09:00:00`);
    expect(await task({ action: "delete" })).toBe("Error: 缺少 task_id");
    expect(await task({ action: "delete", task_id: "nope" })).toBe("Error: 找不到任务 (ID: nope)");
    expect(await task({ action: "delete", task_id: id })).toBe(`成功删除定时任务「晨报」(ID: ${id})`);
    expect(await task({ action: "run" })).toBe('Error: 未知操作 "run"。可用操作: create, list, update, delete, pause, resume');
  });
});

describe("manage_trigger", () => {
  it("creates an HTTP trigger and answers its endpoint and curl line on the server's port", async () => {
    vi.spyOn(triggerEngine, "getServerPort").mockReturnValue(41234);
    const text = await trigger({ action: "create", name: "告警", prompt: "处理 $EVENT_DATA", filter_type: "keyword", filter_keywords: ["error", "P0"], source_type: "webhook" });
    const { id } = onlyTrigger();
    expect(text).toBe(
      [
        "成功创建触发器「告警」",
        `ID: ${id}`,
        "类型: HTTP",
        `HTTP 端点: POST http://localhost:41234/trigger/${id}`,
        "外部触发命令:",
        `curl -X POST http://localhost:41234/trigger/${id} \\`,
        '  -H "Content-Type: application/json" \\',
        `  -d '{"data": {"content": "测试消息"}}'`,
        "能力等级: 只读分析",
        "过滤: keyword [error, P0]",
        "防抖: 300秒",
      ].join("\n"),
    );
    expect(onlyTrigger()).toMatchObject({ source: { type: "http" }, debounce: { enabled: true, windowSeconds: 300 }, filter: { type: "keyword", keywords: ["error", "P0"] } });
  });

  it.each<[string, Record<string, unknown>, string[]]>([
    ["a cron trigger of 10 seconds", { source_type: "cron", source_interval: 10, debounce_enabled: false }, ["类型: 定时轮询", "轮询间隔: 10 秒", "防抖: 关闭"]],
    [
      "a file trigger",
      { source_type: "file", source_path: "/d", source_pattern: "*.pdf", capability: "safe_tools" },
      ["类型: 文件监听", "监听路径: /d", "监听事件: create", "文件过滤: *.pdf", "能力等级: 读写+安全命令"],
    ],
    [
      "a custom one",
      { capability: "custom", allowed_commands: ["npm run *"], allowed_tools: ["read_file"], debounce_seconds: 60 },
      ["能力等级: 自定义白名单", "防抖: 60秒", "允许命令: npm run *", "允许工具: read_file"],
    ],
  ])("creates %s", async (_name, fields, lines) => {
    const text = await trigger({ action: "create", name: "t", prompt: "p", ...fields });
    for (const line of lines) expect(text.split("\n")).toContain(line);
    expect(text).not.toContain("允许路径");
  });

  it.each<[Record<string, unknown>, string]>([
    [{ prompt: "p" }, "Error: 缺少触发器名称 (name)"],
    [{ name: "n" }, "Error: 缺少执行指令 (prompt)"],
    [{ name: "n", prompt: "p", source_type: "cron", source_interval: 5 }, "Error: source_type=cron 时必须提供 source_interval（最小 10 秒）"],
    [{ name: "n", prompt: "p", source_type: "file" }, "Error: source_type=file 时必须提供 source_path（监听路径）"],
  ])("refuses %j", async (fields, error) => {
    expect(await trigger({ action: "create", ...fields })).toBe(error);
  });

  it("updates the action, filter and de-duplication from what is given, and keeps the source", async () => {
    await trigger({ action: "create", name: "t", prompt: "p", capability: "custom", allowed_commands: ["ls"], filter_type: "keyword", filter_keywords: ["a"], source_type: "cron", source_interval: 30 });
    const { id } = onlyTrigger();
    expect(await trigger({ action: "update", trigger_id: id, skill_name: "", allowed_tools: ["read_file"], filter_pattern: "x+", debounce_seconds: 10 })).toBe(
      `成功更新触发器「t」(ID: ${id})`,
    );
    expect(onlyTrigger()).toMatchObject({
      action: { prompt: "p", skillName: "", capability: "custom", permissions: { allowedCommands: ["ls"], allowedTools: ["read_file"] } },
      filter: { type: "keyword", keywords: ["a"], pattern: "x+" },
      debounce: { enabled: true, windowSeconds: 10 },
      source: { type: "cron", intervalSeconds: 30 },
    });
  });

  it("lists, pauses, resumes and deletes", async () => {
    await trigger({ action: "create", name: "t", prompt: "p", source_type: "file", source_path: "/d" });
    const { id } = onlyTrigger();
    expect(await trigger({ action: "list" })).toBe(`触发器列表 (1 个):\n\n- [✅] t (ID: ${id})\n  文件监听: /d\n  过滤: always | 最近触发: 从未 | 已执行: 0 次`);
    expect(await trigger({ action: "pause", trigger_id: id })).toBe(`已暂停触发器「t」(ID: ${id})`);
    expect(await trigger({ action: "list", status_filter: "active" })).toBe("没有活跃的触发器。");
    expect(await trigger({ action: "resume", trigger_id: id })).toBe(`已恢复触发器「t」(ID: ${id})`);
    expect(await trigger({ action: "resume", trigger_id: id })).toBe("触发器「t」已经处于活跃状态。");
    expect(await trigger({ action: "delete", trigger_id: id })).toBe(`成功删除触发器「t」(ID: ${id})`);
    expect(await trigger({ action: "delete", trigger_id: id })).toBe(`Error: 找不到触发器 (ID: ${id})`);
  });
});

describe("manage_file_watch", () => {
  it("adds, lists, toggles and removes rules, and answers success for ids that name none", async () => {
    disk.fake.files.mkdir("/home/tester/in");
    expect(await watch({ action: "list" })).toBe("当前没有文件监听规则。");
    expect(await watch({ action: "add", path: "/home/tester/in" })).toBe("错误：add 操作需要 path 和 prompt。");
    const added = await watch({ action: "add", path: "/home/tester/in", pattern: "*.pdf", prompt: "总结 {fileName}" });
    const id = /规则 (\S+)，/.exec(added)![1]!;
    expect(added).toBe(`已创建文件监听规则 ${id}，监听 /home/tester/in。`);
    expect(await watch({ action: "list" })).toBe(`文件监听规则 (1):\n- [运行中] ${id}: /home/tester/in (*.pdf) → any → "总结 {fileName}"`);
    expect(await watch({ action: "toggle", rule_id: id })).toBe(`已切换规则 ${id} 的启用状态。`);
    expect(await watch({ action: "list" })).toContain(`[已禁用] ${id}`);
    expect(await watch({ action: "toggle", rule_id: "nope" })).toBe("已切换规则 nope 的启用状态。");
    expect(await watch({ action: "remove", rule_id: "nope" })).toBe("已删除规则 nope。");
    expect(await watch({ action: "remove" })).toBe("错误：remove 操作需要 rule_id。");
    expect(await watch({ action: "move" })).toBe("未知操作: move");
  });

  it("answers a failing file system as an error text", async () => {
    disk.fail("plugin:fs|write_text_file", "watch-rules.json", 1, "disk full");
    expect(await watch({ action: "add", path: "/x", prompt: "p" })).toBe("Error: disk full");
  });
});
