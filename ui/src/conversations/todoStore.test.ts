import { beforeEach, describe, expect, it, vi } from "vitest";

let todos: typeof import("./todoStore");

beforeEach(async () => {
  vi.resetModules();
  localStorage.clear();
  todos = await import("./todoStore");
});

describe("todo lists", () => {
  it("adds items with todo ids and renders the plan with its counts", () => {
    const [a, b] = todos.replaceTodos("c1", [{ content: "collect data" }, { content: "write report", status: "in_progress" }]);
    expect(a.id).toMatch(/^todo-[0-9a-z]+-[0-9a-z]{4}$/);
    expect(a.createdAt).toBe(b.createdAt);
    todos.addTodo("c1", "send it");
    todos.updateTodo("c1", "1", { status: "completed" });
    todos.updateTodo("c1", todos.getTodos("c1")[2].id, { status: "cancelled", content: "send nothing" });
    expect(todos.renderTodoList("c1")).toBe(
      ["## 当前任务计划 (1/3 已完成)", "1. ✅ [completed] collect data", "2. 🔄 [in_progress] write report", "3. ❌ [cancelled] send nothing"].join("\n"),
    );
    expect(todos.renderTodoList("other")).toBe("");
  });

  it.each([
    ["a position past the end", "2"],
    ["position zero", "0"],
    ["an unknown id", "todo-x-0000"],
  ])("updateTodo with %s changes nothing", (_name, reference) => {
    const [item] = todos.replaceTodos("c1", [{ content: "only" }]);
    expect(todos.updateTodo("c1", reference, { status: "completed" })).toBeNull();
    expect(todos.getTodos("c1")).toEqual([item]);
  });

  it("persists the lists under tarvolen-todos and forgets a cleared conversation", () => {
    todos.addTodo("c1", "one");
    todos.addTodo("c2", "two");
    todos.clearTodos("c1");
    const stored = JSON.parse(localStorage.getItem("tarvolen-todos")!);
    expect(stored.version).toBe(1);
    expect(Object.keys(stored.state.lists)).toEqual(["c2"]);
  });
});
