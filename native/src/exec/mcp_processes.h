// MCP servers that speak over standard input and output, run as child processes.
#pragma once

#include <sys/types.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "exec/event_gate.h"

namespace tarvolen {

// One running server. Its standard output and error belong to its reader thread.
struct McpProcess {
  pid_t pid = -1;  // also the id of its own process group
  int stdin_fd = -1;
  // Writes to one child are serialised here, never under the table's lock: a child that
  // stops reading then blocks only writes to itself.
  std::mutex write_mu;

  McpProcess() = default;
  McpProcess(const McpProcess&) = delete;
  McpProcess& operator=(const McpProcess&) = delete;
  ~McpProcess();
};

// The process table, registered once as managed state.
struct McpState {
  std::mutex mu;
  std::map<std::string, std::shared_ptr<McpProcess>> processes;
};

// Each throws CommandError with the text the interface sees.
void mcp_spawn(McpState& state, const std::shared_ptr<EventGate>& events, const std::string& id,
               const std::string& command, const std::vector<std::string>& args,
               const std::map<std::string, std::string>& env);
void mcp_write(McpState& state, const std::string& id, const std::string& message);
void mcp_kill(McpState& state, const std::string& id);

// Empties the table, killing and reaping every child (and what it started); one log line each.
void kill_all_mcp_processes(McpState& state);

}  // namespace tarvolen
