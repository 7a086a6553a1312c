// Classifies a shell command from its text alone, before run_command runs it:
// refused outright ("block"), worth a confirmation or review ("danger",
// "warn"), or fine ("safe"); and, independently, whether it only reads.
// Pure functions over fixed tables; nothing is ever run here.

export type CommandLevel = "safe" | "warn" | "danger" | "block";

export interface CommandClassification {
  level: CommandLevel;
  /** The table's reason text; empty for "safe". */
  reason: string;
  /** Source of the block, danger or warn pattern that matched. */
  matchedPattern?: string;
  /** Always false for anything but "safe". */
  readOnly: boolean;
}

interface Rule {
  pattern: RegExp;
  reason: string;
}

export const READ_ONLY_PATTERNS: readonly RegExp[] = [
  /^ls\b/, /^cat\b/, /^head\b/, /^tail\b/, /^wc\b/, /^file\b/, /^stat\b/, /^du\b/, /^df\b/, /^md5\b/,
  /^shasum\b/, /^sha256sum\b/, /^xxd\b/, /^hexdump\b/, /^strings\b/, /^readlink\b/, /^grep\b/, /^egrep\b/,
  /^fgrep\b/, /^rg\b/, /^ag\b/, /^fd\b/, /^find\b(?!.*-delete)(?!.*-exec\s+rm)/, /^which\b/, /^where\b/,
  /^type\b/, /^echo\b/, /^printf\b/, /^pwd\b/, /^date\b/, /^whoami\b/, /^id\b/, /^uname\b/, /^hostname\b/,
  /^uptime\b/, /^sw_vers\b/, /^arch\b/, /^sysctl\b/, /^env\b/, /^printenv\b/, /^set\b/, /^export\b/,
  /^locale\b/, /^ulimit\b/, /^ps\b/, /^top\s+-l\s+1\b/, /^pgrep\b/, /^lsof\b/, /^dig\b/, /^nslookup\b/,
  /^host\b/, /^ping\s+-c\b/, /^traceroute\b/, /^ifconfig\b/, /^ip\s+(addr|route|link)\b/, /^netstat\b/,
  /^ss\b/, /^node\s+(-v|--version)\b/, /^npm\s+(-v|--version)\b/, /^python3?\s+(-V|--version)\b/,
  /^java\s+(-version|--version)\b/, /^go\s+version\b/, /^rustc\s+--version\b/, /^cargo\s+--version\b/,
  /^ruby\s+(-v|--version)\b/, /^php\s+(-v|--version)\b/, /^git\s+--version\b/, /^gcc\s+--version\b/,
  /^git\s+(status|log|diff|show|branch|tag|remote|rev-parse|describe|shortlog|blame|ls-files|ls-tree|cat-file|rev-list|name-rev)\b/,
  /^npm\s+(list|ls|outdated|view|info|search|pack\s+--dry-run|audit|config\s+(list|get)|why|explain)\b/,
  /^yarn\s+(list|outdated|info|why)\b/, /^sort\b/, /^uniq\b/, /^cut\b/, /^tr\b/, /^awk\b/, /^sed\s+-n\b/,
  /^column\b/, /^paste\b/, /^comm\b/, /^diff\b/, /^cmp\b/, /^jq\b/, /^yq\b/, /^xmllint\b/, /^less\b/,
  /^more\b/, /^bat\b/, /^tree\b/, /^exa\b/, /^eza\b/, /^diskutil\s+(list|info)\b/, /^system_profiler\b/,
  /^defaults\s+read\b/,
];

export const WRITE_MARKERS: readonly RegExp[] = [
  // An output redirection that is neither "2>" nor "&>" and does not go into another descriptor.
  /(?<![2&])>\s*[^&]/,
  />>/, /\brm\s/, /\brmdir\s/, /\bdel\s/, /\bmkdir\s/, /\btouch\s/, /\bmv\s/, /\bcp\s/, /\bchmod\s/,
  /\bchown\s/, /\bsudo\s/, /\bkill\s/, /\bpkill\s/, /\bkillall\s/, /\btee\s/, /\bnpm\s+install\b/,
  /\bnpm\s+uninstall\b/, /\bnpm\s+update\b/, /\bpip\s+install\b/, /\bpip\s+uninstall\b/, /\bbrew\s+install\b/,
  /\bbrew\s+uninstall\b/,
  /\bgit\s+(push|commit|merge|rebase|reset|checkout|stash|cherry-pick|revert|pull|fetch|clone|init|add)\b/,
];

export const INJECTION_PATTERNS: readonly Rule[] = [
  { pattern: /;\s*rm\s/, reason: "检测到命令注入: 分号后跟 rm" },
  { pattern: /\|\s*rm\s/, reason: "检测到命令注入: 管道后跟 rm" },
  { pattern: /&&\s*rm\s/, reason: "检测到命令注入: && 后跟 rm" },
  { pattern: /\|\|\s*rm\s/, reason: "检测到命令注入: || 后跟 rm" },
  { pattern: /\$\(.*rm\s/, reason: "检测到命令替换中的 rm" },
  { pattern: /`.*rm\s.*`/, reason: "检测到反引号中的 rm" },
  { pattern: /;\s*sudo\s/, reason: "检测到命令注入: 分号后跟 sudo" },
  { pattern: /\|\s*sudo\s/, reason: "检测到命令注入: 管道后跟 sudo" },
  { pattern: /eval\s/, reason: "检测到 eval 命令，可能执行任意代码" },
  { pattern: /\bexec\s/, reason: "检测到 exec 命令，可能替换当前进程" },
  { pattern: /source\s+\/dev\/tcp/, reason: "检测到网络反弹 shell" },
  { pattern: /\bsource\s+<\(/, reason: "检测到 process substitution 注入" },
  { pattern: /bash\s+-i/, reason: "检测到交互式 bash，可能是反弹 shell" },
  { pattern: /nc\s+.*-e/, reason: "检测到 netcat 反弹 shell" },
  { pattern: /python.*-c.*socket/, reason: "检测到 Python 反弹 shell" },
  { pattern: /python.*-c.*os\.system/, reason: "检测到 Python 执行系统命令" },
  { pattern: /python.*-c.*subprocess/, reason: "检测到 Python subprocess 调用" },
  { pattern: /perl.*-e.*system/, reason: "检测到 Perl 执行系统命令" },
  { pattern: /ruby.*-e.*system/, reason: "检测到 Ruby 执行系统命令" },
  { pattern: /\$\{?IFS\}?/, reason: "检测到 $IFS 变量替换，可能用于绕过安全检查" },
  { pattern: /\{[a-z]+,/, reason: "检测到 bash 花括号展开，可能用于绕过安全检查" },
  { pattern: /\$\{[^}]*[`$]/, reason: "检测到嵌套变量替换，可能用于绕过安全检查" },
  { pattern: />\s*\/dev\/tcp\//, reason: "检测到 /dev/tcp 网络重定向" },
  { pattern: /\|\s*base64\s+-d\s*\|/, reason: "检测到 base64 解码管道执行" },
  { pattern: /echo\s+.*\|\s*(ba)?sh/, reason: "检测到 echo 管道到 shell 执行" },
  { pattern: /printf\s+.*\|\s*(ba)?sh/, reason: "检测到 printf 管道到 shell 执行" },
];

export const SAFE_COMMAND_PREFIXES: readonly RegExp[] = [
  /^ls(\s|$)/, /^pwd(\s|$)/, /^echo(\s|$)/, /^cat(\s|$)/, /^head(\s|$)/, /^tail(\s|$)/, /^grep(\s|$)/,
  /^find(\s|$)/, /^rg(\s|$)/, /^which(\s|$)/, /^whoami(\s|$)/, /^date(\s|$)/, /^cd(\s|$)/, /^mkdir(\s|$)/,
  /^touch(\s|$)/, /^cp(\s|$)/, /^node(\s|$)/, /^python(\s|$)/, /^python3(\s|$)/,
  /^npm\s+(run|start|test|build|install|ci|list|ls|outdated)(\s|$)/,
  /^yarn\s+(run|start|test|build|install|list|outdated)(\s|$)/,
  /^pnpm\s+(run|start|test|build|install|list|outdated)(\s|$)/,
  /^bun\s+(run|start|test|build|install)(\s|$)/,
  /^git\s+(status|log|diff|branch|fetch|pull|show|stash|remote|tag)(\s|$)/,
  /^code(\s|$)/, /^open(\s|$)/,
];

const RM_RECURSIVE_FORCE = String.raw`rm\s+.*(-r\s+-f|-f\s+-r|-rf|-fr|--recursive)`;

export const BLOCK_PATTERNS: readonly Rule[] = [
  { pattern: new RegExp(RM_RECURSIVE_FORCE + String.raw`\s+\/$`), reason: "此命令会删除系统根目录" },
  { pattern: new RegExp(RM_RECURSIVE_FORCE + String.raw`\s+~\/?$`), reason: "此命令会删除用户主目录" },
  { pattern: new RegExp(RM_RECURSIVE_FORCE + String.raw`\s+\/\*`), reason: "此命令会删除根目录下所有文件" },
  { pattern: new RegExp(RM_RECURSIVE_FORCE + String.raw`\s+~\/\*`), reason: "此命令会删除用户主目录下所有文件" },
  { pattern: /sudo\s+rm\s+.*(-r|-f|--recursive).*\/$/, reason: "此命令会以管理员权限删除根目录" },
  { pattern: />\s*\/dev\/sd[a-z]/, reason: "此命令会覆盖磁盘数据" },
  { pattern: />\s*\/dev\/nvme/, reason: "此命令会覆盖 NVMe 磁盘数据" },
  { pattern: /dd\s+.*of=\/dev\//, reason: "此命令会直接写入磁盘设备" },
  { pattern: /mkfs\./, reason: "此命令会格式化文件系统" },
  { pattern: /:\s*\(\)\s*\{/, reason: "这是 fork 炸弹，会耗尽系统资源" },
  { pattern: />\s*\/dev\/null\s*2>&1\s*&/, reason: "可疑的后台静默执行" },
  { pattern: /cat\s+.*\.ssh\/id_/, reason: "禁止读取 SSH 私钥" },
  { pattern: /cat\s+.*\.aws\/credentials/, reason: "禁止读取 AWS 凭证" },
  { pattern: />\s*.*\.ssh\/authorized_keys/, reason: "禁止写入 SSH 授权密钥" },
  { pattern: />\s*.*\.bashrc/, reason: "禁止写入 shell 配置文件" },
  { pattern: />\s*.*\.zshrc/, reason: "禁止写入 shell 配置文件" },
  { pattern: />\s*.*\.profile/, reason: "禁止写入 shell 配置文件" },
];

export const DANGER_PATTERNS: readonly Rule[] = [
  { pattern: /rm\s+.*(-r|-R|--recursive)/, reason: "递归删除命令，可能导致数据丢失" },
  { pattern: /rm\s+.*\*/, reason: "通配符删除命令，可能删除意外文件" },
  { pattern: /git\s+push\s+.*(-f|--force)/, reason: "强制推送可能覆盖远程历史记录" },
  { pattern: /git\s+reset\s+--hard/, reason: "硬重置会丢弃所有未提交的更改" },
  { pattern: /git\s+clean\s+.*-f/, reason: "会删除所有未跟踪的文件" },
  { pattern: /git\s+checkout\s+--\s*\.$/, reason: "会丢弃所有未暂存的更改" },
  { pattern: /chmod\s+777/, reason: "设置完全开放权限存在安全风险" },
  { pattern: /chmod\s+-R\s+777/, reason: "递归设置完全开放权限，风险极高" },
  { pattern: /curl.*\|\s*(ba)?sh/, reason: "从网络下载并直接执行脚本存在安全风险" },
  { pattern: /wget.*\|\s*(ba)?sh/, reason: "从网络下载并直接执行脚本存在安全风险" },
  { pattern: /curl.*\|\s*python/, reason: "从网络下载并直接执行 Python 脚本" },
  { pattern: /pip\s+install.*--break-system-packages/, reason: "可能破坏系统 Python 环境" },
  { pattern: /npm\s+.*--force/, reason: "强制安装可能绕过安全检查" },
  { pattern: /bash\s+-c\s+["'].*rm\s/, reason: "bash -c 中包含删除命令" },
  { pattern: /sh\s+-c\s+["'].*rm\s/, reason: "sh -c 中包含删除命令" },
  { pattern: /xargs\s+.*rm/, reason: "xargs 与 rm 组合可能批量删除" },
  { pattern: /find\s+.*-delete/, reason: "find -delete 可能批量删除文件" },
  { pattern: /find\s+.*-exec\s+rm/, reason: "find -exec rm 可能批量删除文件" },
];

export const WARN_PATTERNS: readonly Rule[] = [
  { pattern: /sudo\s+/, reason: "需要管理员权限" },
  { pattern: /rm\s+/, reason: "删除文件操作" },
  { pattern: /git\s+push/, reason: "推送代码到远程仓库" },
  { pattern: /npm\s+publish/, reason: "发布 npm 包到公共仓库" },
  { pattern: /brew\s+uninstall/, reason: "卸载 Homebrew 软件包" },
  { pattern: /pip\s+uninstall/, reason: "卸载 Python 包" },
  { pattern: /apt\s+remove/, reason: "卸载系统软件包" },
  { pattern: /apt-get\s+remove/, reason: "卸载系统软件包" },
  { pattern: /apt\s+purge/, reason: "完全卸载系统软件包" },
  { pattern: /yum\s+remove/, reason: "卸载系统软件包" },
  { pattern: /dnf\s+remove/, reason: "卸载系统软件包" },
  { pattern: /mv\s+.*\/dev\/null/, reason: "将文件移动到 /dev/null 会导致数据丢失" },
  { pattern: /truncate\s+/, reason: "截断文件可能导致数据丢失" },
  { pattern: /shred\s+/, reason: "安全擦除文件，不可恢复" },
  { pattern: /kill\s+-9/, reason: "强制杀死进程" },
  { pattern: /killall\s+/, reason: "杀死所有匹配进程" },
  { pattern: /pkill\s+/, reason: "杀死匹配进程" },
  { pattern: /systemctl\s+(stop|disable|mask)/, reason: "停止或禁用系统服务" },
  { pattern: /launchctl\s+(unload|remove)/, reason: "卸载 macOS 服务" },
];

const SUBSTITUTION = /\$\(|`[^`]+`/;
const SEPARATORS = /\s*(?:&&|\|\||;|\|)\s*/;

/** True when the command only reads: no write marker, no substitution, every simple command a known reader. */
export function isReadOnlyCommand(command: string): boolean {
  const trimmed = command.trim();
  if (trimmed === "") return true;
  if (WRITE_MARKERS.some((marker) => marker.test(trimmed))) return false;
  if (SUBSTITUTION.test(trimmed)) return false;
  const parts = trimmed
    .split(SEPARATORS)
    .map((part) => part.trim())
    .filter((part) => part !== "");
  return parts.every((part) => READ_ONLY_PATTERNS.some((pattern) => pattern.test(part)));
}

/** Backslashes before letters dropped ("r\m" is "rm"), white space runs made one blank. */
export function normalizeCommand(command: string): string {
  return command.replace(/\\([A-Za-z])/g, "$1").replace(/\s+/g, " ").trim();
}

function firstMatch(rules: readonly Rule[], ...texts: string[]): Rule | undefined {
  return rules.find((rule) => texts.some((text) => rule.pattern.test(text)));
}

function matched(level: CommandLevel, rule: Rule): CommandClassification {
  return { level, reason: rule.reason, matchedPattern: rule.pattern.source, readOnly: false };
}

/**
 * The block table is tried before anything else, so that no safe prefix and
 * no injection reason can let a blocked command through or soften it
 * ("cat ~/.ssh/id_rsa", "ls; rm -rf /"). Danger also comes before the safe
 * prefixes ("find . -delete" is not safe because find usually is).
 */
export function classifyCommand(command: string): CommandClassification {
  const trimmed = command.trim();
  const normalised = normalizeCommand(trimmed);
  const readOnly = isReadOnlyCommand(trimmed);

  const block = firstMatch(BLOCK_PATTERNS, trimmed, normalised);
  if (block) return matched("block", block);

  const injection = firstMatch(INJECTION_PATTERNS, trimmed);
  if (injection) return { level: "danger", reason: injection.reason, readOnly: false };

  const danger = firstMatch(DANGER_PATTERNS, trimmed, normalised);
  if (danger) return matched("danger", danger);

  if (SAFE_COMMAND_PREFIXES.some((prefix) => prefix.test(trimmed))) return { level: "safe", reason: "", readOnly };

  const warn = firstMatch(WARN_PATTERNS, trimmed, normalised);
  if (warn) return matched("warn", warn);

  return { level: "safe", reason: "", readOnly };
}
