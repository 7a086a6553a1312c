/*
 * Registers the commands that run programs and handle MCP servers, and the state they share. Each
 * handler reads its arguments from the invocation; the three runners then copy what they need into
 * a closure for `run_blocking`, which builds the process, waits for its output and returns it as
 * JSON. The MCP handlers only fetch the shared process table and pass it on. Streaming runs and
 * MCP readers send events through a gate that the exit hook closes, so `register_exec_state` has
 * to run before any command is served.
 */
#include "exec/exec_commands.h"

#include "app/tasks.h"
#include "exec/command_runner.h"
#include "exec/event_gate.h"
#include "exec/login_path.h"
#include "exec/mcp_processes.h"
#include "exec/proxy.h"
#include "exec/sandbox_profile.h"

namespace tarvolen {

namespace {

constexpr const char* kJoinPrefix = "Task join error: ";

// Held by value, so a closure that copies it needs nothing from the invocation. The defaults match
// the fallbacks the handlers pass: sandbox on, isolation off.
struct CommonArgs {
  std::optional<std::string> cwd;
  std::optional<uint64_t> timeout;
  bool sandboxed = true;
  std::vector<std::string> extra;
  bool isolation = false;

  // The timeout is left out; the runners pass it separately through `clamp_timeout`.
  RunOptions options() const {
    RunOptions o;
    o.cwd = cwd;
    o.extra_writable = extra;
    o.sandboxed = sandboxed;
    // Isolation only when asked for and the proxy runs; otherwise no isolation at all.
    if (isolation) o.proxy_port = network_proxy_port();
    return o;
  }
};

json run_shell(Invocation& inv) {
  const auto& a = inv.args;
  auto command = a.required<std::string>("command");
  CommonArgs c;
  c.cwd = a.optional<std::string>("cwd");
  bool background = a.optional_or<bool>("background", false);
  c.timeout = a.optional<uint64_t>("timeout");
  c.sandboxed = a.optional_or<bool>("sandboxEnabled", true);
  c.extra = a.optional_or<std::vector<std::string>>("extraWritablePaths", {});
  c.isolation = a.optional_or<bool>("networkIsolation", false);
  return run_blocking(
      [=] {
        PreparedProcess p = build_shell_command(command, c.options());
        // A background run is not given the timeout; only the waiting form is.
        CommandOutput out = background ? run_command_in_background(p)
                                       : run_command_with_timeout(p, clamp_timeout(c.timeout));
        out.stderr_text = add_sandbox_hint(out.stderr_text, command, c.sandboxed);
        return out.to_json();
      },
      kJoinPrefix);
}

// Program and arguments stay separate, so no shell command line is put together here. There is no
// background form, and the sandbox hint gets the program name alone.
json run_argv(Invocation& inv) {
  const auto& a = inv.args;
  auto program = a.required<std::string>("program");
  auto args = a.required<std::vector<std::string>>("args");
  CommonArgs c;
  c.cwd = a.optional<std::string>("cwd");
  c.timeout = a.optional<uint64_t>("timeout");
  c.sandboxed = a.optional_or<bool>("sandboxEnabled", true);
  c.extra = a.optional_or<std::vector<std::string>>("extraWritablePaths", {});
  c.isolation = a.optional_or<bool>("networkIsolation", false);
  return run_blocking(
      [=] {
        PreparedProcess p = build_argv_command(program, args, c.options());
        CommandOutput out = run_command_with_timeout(p, clamp_timeout(c.timeout));
        out.stderr_text = add_sandbox_hint(out.stderr_text, program, c.sandboxed);
        return out.to_json();
      },
      kJoinPrefix);
}

json run_streaming(Invocation& inv) {
  const auto& a = inv.args;
  auto command = a.required<std::string>("command");
  CommonArgs c;
  c.cwd = a.optional<std::string>("cwd");
  c.timeout = a.optional<uint64_t>("timeout");
  auto event_id = a.required<std::string>("eventId");
  c.sandboxed = a.optional_or<bool>("sandboxEnabled", true);
  c.extra = a.optional_or<std::vector<std::string>>("extraWritablePaths", {});
  c.isolation = a.optional_or<bool>("networkIsolation", false);
  // Fetched while the invocation is at hand; the closure then shares ownership of the gate.
  auto gate = event_gate_of(inv);
  return run_blocking(
      [=] {
        const std::string name = "tarvolen://command-output-" + event_id;
        // Owns copies of the gate and the name, because a reader thread may still call it after
        // this command has returned.
        LineObserver emit_line = [gate, name](OutputStream s, const std::string& line) {
          gate->emit(name, json{{"stream", s == OutputStream::Stdout ? "stdout" : "stderr"},
                                {"line", line}});
        };
        PreparedProcess p = build_shell_command(command, c.options());
        CommandOutput out = run_command_with_timeout(p, clamp_timeout(c.timeout), emit_line);
        // The hint is added once the run is over, so it shows in the returned text but not in the
        // lines already sent as events.
        out.stderr_text = add_sandbox_hint(out.stderr_text, command, c.sandboxed);
        return out.to_json();
      },
      kJoinPrefix);
}

}  // namespace

void register_exec_commands(CommandTable& t) {
  t.add({"run_shell_command", Mode::Async, run_shell});
  t.add({"run_argv_command", Mode::Async, run_argv});
  t.add({"run_shell_command_streaming", Mode::Async, run_streaming});

  // Names off the allow list or not set are left out of the answer; they do not make the call
  // fail.
  t.add({"get_env_vars", Mode::Sync, [](Invocation& inv) {
           return allowed_env_vars(inv.args.required<std::vector<std::string>>("names"));
         }});

  // May take a while: the first server configured without its own PATH waits for the login shell
  // probe.
  t.add({"mcp_spawn", Mode::Async, [](Invocation& inv) {
           auto state = inv.state<McpState>();
           auto id = inv.args.required<std::string>("id");
           auto command = inv.args.required<std::string>("command");
           auto args = inv.args.required<std::vector<std::string>>("args");
           auto env = inv.args.required<std::map<std::string, std::string>>("env");
           mcp_spawn(*state, event_gate_of(inv), id, command, args, env);
           return json(nullptr);
         }});
  // Null means the message and its line feed went into the child's pipe, not that the server has
  // read them.
  t.add({"mcp_write", Mode::Async, [](Invocation& inv) {
           auto state = inv.state<McpState>();
           auto id = inv.args.required<std::string>("id");
           auto message = inv.args.required<std::string>("message");
           mcp_write(*state, id, message);
           return json(nullptr);
         }});
  // An unknown id also answers null, so killing twice does no harm.
  t.add({"mcp_kill", Mode::Async, [](Invocation& inv) {
           auto state = inv.state<McpState>();
           mcp_kill(*state, inv.args.required<std::string>("id"));
           return json(nullptr);
         }});
}

// Without the managed gate, `event_gate_of` would make a new one for each call, and the exit hook
// could not close those.
void register_exec_state(Core& core) {
  auto mcp = std::make_shared<McpState>();
  auto gate = std::make_shared<EventGate>(core.events());
  core.state().manage<McpState>(mcp);
  core.state().manage<EventGate>(gate);
  core.add_exit_hook([](StateRegistry& state) {
    // Children go first, so their readers come to end of stream; closing the gate then waits for
    // any emit in progress.
    if (auto table = state.try_get<McpState>()) kill_all_mcp_processes(*table);
    // Readers that outlive this point must not reach the event bus any more.
    if (auto g = state.try_get<EventGate>()) g->close();
  });
}

}  // namespace tarvolen
