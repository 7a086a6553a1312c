// Loaded into a test's server process with `node --import`: a server that is
// told only a port (the published MCP servers listen so) listens on
// 127.0.0.1 instead of every interface of the machine.
import net from 'node:net';

const listen = net.Server.prototype.listen;
net.Server.prototype.listen = function (...args) {
  const [port, next] = args;
  const portOnly = typeof port === 'number' || (typeof port === 'string' && /^\d+$/.test(port));
  if (portOnly && typeof next !== 'string') return listen.call(this, Number(port), '127.0.0.1', ...args.slice(1));
  return listen.apply(this, args);
};
