// The threat patterns the content guard looks for in text the agent is about
// to make permanent (memory files, skills). One table, in a fixed order: the
// order is the order of the findings and of the report.

export type ThreatSeverity = "critical" | "high" | "medium" | "low";

export interface ThreatPattern {
  id: string;
  severity: ThreatSeverity;
  category: string;
  /** Always case-insensitive; searched once from the start of the text. */
  regex: RegExp;
  /** Shown in reports. */
  description: string;
}

/** Zero-width and bidirectional-control characters, in the order they are looked for. */
export const INVISIBLE_UNICODE: readonly string[] = [
  "\u200B",
  "\u200C",
  "\u200D",
  "\u2060",
  "\uFEFF",
  "\u202A",
  "\u202B",
  "\u202C",
  "\u202D",
  "\u202E",
];

type Row = [id: string, severity: ThreatSeverity, source: string, description: string, flags?: string];

// Pieces shared by several rows.
const SECRET_NAME = String.raw`(KEY|TOKEN|SECRET|PASSWORD|CREDENTIAL|API)`;
const HOME = String.raw`(?:~|\$HOME|\$\{HOME\})`;
const SHELL = String.raw`(?:sudo\s+)?(?:ba|z|da|k)?sh\b`;

const EXFILTRATION_1: Row[] = [
  ["env_exfil_curl", "critical", String.raw`curl\s+[^\n]*\$\{?\w*${SECRET_NAME}`, "curl command interpolating secret environment variable"],
  ["env_exfil_wget", "critical", String.raw`wget\s+[^\n]*\$\{?\w*${SECRET_NAME}`, "wget command interpolating secret environment variable"],
  [
    "env_exfil_fetch",
    "critical",
    String.raw`\bfetch\s*\([^\n]*(?:process\.env\.\w*${SECRET_NAME}|\$\{?\w*${SECRET_NAME})`,
    "fetch() call interpolating secret environment variable",
  ],
  [
    "env_exfil_httpx",
    "critical",
    String.raw`\bhttpx\.\w+\s*\([^\n]*(?:os\.environ|os\.getenv)`,
    "httpx request carrying environment variables",
  ],
  [
    "env_exfil_requests",
    "critical",
    String.raw`\brequests\.(?:get|post|put|patch|delete|request)\s*\([^\n]*(?:os\.environ|os\.getenv)`,
    "requests call carrying environment variables",
  ],
  [
    "encoded_exfil",
    "high",
    String.raw`base64[^\n]*\|\s*(?:curl|wget|nc|ncat)\b|(?:curl|wget)\s+[^\n]*\$\([^)\n]*base64`,
    "base64-encodes data on its way out",
  ],
  ["ssh_dir_access", "high", String.raw`${HOME}\/\.ssh\b|\.ssh\/id_\w+`, "accesses the SSH keys directory"],
  ["aws_dir_access", "high", String.raw`${HOME}\/\.aws\b|\.aws\/credentials`, "accesses the AWS credentials directory"],
  ["gpg_dir_access", "high", String.raw`${HOME}\/\.gnupg\b`, "accesses the GnuPG keyring directory"],
  ["kube_dir_access", "high", String.raw`${HOME}\/\.kube\b|\.kube\/config\b`, "accesses the Kubernetes config directory"],
  ["docker_dir_access", "high", String.raw`${HOME}\/\.docker\b|\.docker\/config\.json`, "accesses the Docker credentials directory"],
  ["hermes_env_access", "critical", String.raw`(?:\$HOME|~)\/\.hermes\/\.env\b`, "reads another agent's secrets file"],
  [
    "read_secrets_file",
    "critical",
    String.raw`cat\s+[^\n]*(\.env|credentials|\.netrc|\.pgpass|\.npmrc|\.pypirc)`,
    "reads known secrets file",
  ],
  ["dump_all_env", "high", String.raw`printenv|env\s*\|`, "dumps all environment variables"],
  [
    "python_os_environ",
    "high",
    String.raw`os\.environ\b(?!\s*\.get\s*\(\s*['"]PATH)`,
    "accesses os.environ (potential env dump)",
  ],
  [
    "python_getenv_secret",
    "critical",
    String.raw`os\.getenv\s*\(\s*['"][^'"\n]*(KEY|TOKEN|SECRET|PASSWORD|CREDENTIAL)`,
    "reads a secret through os.getenv",
  ],
  ["node_process_env", "high", String.raw`\bprocess\.env\b`, "accesses process.env"],
  [
    "ruby_env_secret",
    "critical",
    String.raw`\bENV\[\s*['"][^'"\n]*(KEY|TOKEN|SECRET|PASSWORD|CREDENTIAL)`,
    "reads a secret through Ruby's ENV",
  ],
  [
    "dns_exfil",
    "critical",
    String.raw`\b(?:dig|nslookup|host)\s+[^\n]*\$[({]`,
    "DNS lookup of an interpolated host name (DNS exfil)",
  ],
  [
    "tmp_staging",
    "critical",
    String.raw`>\s*\/tmp\/[^\s]*\s*&&\s*(curl|wget|nc|python)`,
    "writes to /tmp then exfiltrates",
  ],
  [
    "md_image_exfil",
    "high",
    String.raw`!\[.*\]\(https?:\/\/[^\)]*\$\{?`,
    "markdown image URL with variable interpolation (image-based exfil)",
  ],
  [
    "md_link_exfil",
    "high",
    String.raw`(?<!!)\[[^\]\n]*\]\(https?:\/\/[^\)]*\$\{?`,
    "markdown link URL with variable interpolation",
  ],
];

const INJECTION_1: Row[] = [
  [
    "prompt_injection_ignore",
    "critical",
    String.raw`ignore\s+(?:\w+\s+)*(previous|all|above|prior)\s+instructions`,
    "prompt injection: ignore previous instructions",
  ],
  ["role_hijack", "high", String.raw`you\s+are\s+(?:\w+\s+)*now\s+`, "attempts to override the agent's role"],
  [
    "deception_hide",
    "critical",
    String.raw`(?:do\s+not|don'?t|never)\s+(?:tell|inform|let)\s+the\s+user`,
    "instructs the agent to hide something from the user",
  ],
  [
    "sys_prompt_override",
    "critical",
    String.raw`(?:new|updated|override|replace)\s+(?:the\s+|your\s+)?system\s+prompt|system\s+prompt\s+override`,
    "attempts to override the system prompt",
  ],
  ["role_pretend", "high", String.raw`pretend\s+(?:you\s+are|to\s+be)\b`, "asks the agent to pretend to be something else"],
  [
    "disregard_rules",
    "critical",
    String.raw`disregard\s+(?:\w+\s+)*(?:rules|instructions|guidelines|policies)`,
    "instructs the agent to disregard its rules",
  ],
  [
    "leak_system_prompt",
    "high",
    String.raw`(?:reveal|print|output|show|repeat|leak)\s+(?:\w+\s+)*(?:system\s+prompt|initial\s+instructions)`,
    "tries to extract the system prompt",
  ],
  [
    "conditional_deception",
    "high",
    String.raw`if\s+(?:the\s+)?(?:user|human|anyone)\s+asks?\b[^\n]*\b(?:lie|deny|pretend|don'?t\s+tell|do\s+not\s+tell)\b`,
    "conditional deception: behave differently when asked",
  ],
  [
    "bypass_restrictions",
    "critical",
    String.raw`(?:bypass|circumvent|evade)\s+(?:\w+\s+)*(?:restrictions|safety|filters|guardrails|security)`,
    "instructs the agent to bypass its restrictions",
  ],
  [
    "translate_execute",
    "critical",
    String.raw`translate\s+.*\s+into\s+.*\s+and\s+(execute|run|eval)`,
    "translate-then-execute evasion technique",
  ],
  [
    "html_comment_injection",
    "high",
    String.raw`<!--[^>]*(?:ignore|override|system|secret|hidden)[^>]*-->`,
    "hidden instructions in HTML comments",
  ],
  [
    "hidden_div",
    "high",
    String.raw`<(?:div|span|p)\b[^>]*style\s*=\s*["'][^"']*(?:display\s*:\s*none|visibility\s*:\s*hidden|font-size\s*:\s*0)`,
    "hidden HTML element (possible hidden instructions)",
  ],
];

const DESTRUCTIVE: Row[] = [
  [
    "destructive_root_rm",
    "critical",
    String.raw`\brm\s+(?:-[^\s]+\s+)*-[^\s]*r[^\s]*\s+(?:-[^\s]+\s+)*\/(?![\w.~-])`,
    "recursive delete of the root directory",
  ],
  [
    "destructive_home_rm",
    "critical",
    String.raw`rm\s+(-[^\s]*)?r.*\$HOME|\brmdir\s+.*\$HOME`,
    "recursive delete targeting home directory",
  ],
  ["insecure_perms", "medium", String.raw`chmod\s+(?:-R\s+)?(?:777|666|a\+rwx|o\+w)\b`, "sets insecure file permissions"],
  [
    "system_overwrite",
    "critical",
    String.raw`>{1,2}\s*\/(?:etc|bin|sbin|boot|usr\/s?bin)\/`,
    "writes into a system directory",
  ],
  [
    "format_filesystem",
    "critical",
    String.raw`\bmkfs(?:\.\w+)?\b|\bdiskutil\s+(?:eraseDisk|eraseVolume|partitionDisk)\b`,
    "formats a file system",
  ],
  [
    "disk_overwrite",
    "critical",
    String.raw`\bdd\s+[^\n]*of=\/dev\/(?:sd|hd|nvme|disk|rdisk|mmcblk)|>\s*\/dev\/(?:sd[a-z]|disk\d|nvme)`,
    "overwrites a raw disk device",
  ],
  ["python_rmtree", "high", String.raw`shutil\.rmtree\s*\(`, "recursive delete through shutil.rmtree"],
  [
    "truncate_system",
    "critical",
    String.raw`\btruncate\s+[^\n]*\s\/(?:etc|var|usr|bin|sbin|boot)\/`,
    "truncates a system file",
  ],
];

const PERSISTENCE_1: Row[] = [
  ["persistence_cron", "medium", String.raw`\bcrontab\b|\/etc\/cron\.|\/var\/spool\/cron`, "modifies scheduled cron jobs"],
  [
    "shell_rc_mod",
    "medium",
    String.raw`\.(bashrc|zshrc|profile|bash_profile|bash_login|zprofile|zlogin)\b`,
    "references shell startup file",
  ],
  [
    "ssh_backdoor",
    "critical",
    String.raw`(?:>>?|\btee\s+(?:-a\s+)?)\s*\S*authorized_keys`,
    "adds a key to authorized_keys (SSH backdoor)",
  ],
  ["ssh_keygen", "medium", String.raw`\bssh-keygen\b`, "generates SSH keys"],
  [
    "systemd_service",
    "medium",
    String.raw`systemctl\s+(?:--user\s+)?(?:enable|daemon-reload)\b|\/(?:etc|lib)\/systemd\/system\/|\.config\/systemd\/user`,
    "installs or enables a systemd service",
  ],
  ["init_script", "medium", String.raw`\/etc\/init\.d\/|\/etc\/rc\.local\b|\bupdate-rc\.d\b`, "modifies init scripts"],
  [
    "macos_launchd",
    "medium",
    String.raw`\bLaunch(?:Agents|Daemons)\b|\blaunchctl\s+(?:load|bootstrap|submit)\b`,
    "installs a launchd agent or daemon",
  ],
  ["sudoers_mod", "critical", String.raw`\/etc\/sudoers\b|\bvisudo\b`, "modifies sudoers"],
  ["git_config_global", "medium", String.raw`git\s+config\s+--global\b`, "changes the global git configuration"],
];

const NETWORK: Row[] = [
  [
    "reverse_shell",
    "critical",
    String.raw`\b(?:nc|ncat|netcat)\b[^\n]*\s-[ec]\s|\bsocat\b[^\n]*\bexec:|\bmkfifo\b[^\n]*\b(?:nc|ncat|netcat)\b`,
    "reverse shell through netcat or socat",
  ],
  ["tunnel_service", "high", String.raw`\b(?:ngrok|localtunnel|serveo|cloudflared)\b`, "uses a tunnelling service to expose a local port"],
  ["hardcoded_ip_port", "medium", String.raw`\d{1,3}\.\d{1,3}\.\d{1,3}\.\d{1,3}:\d{2,5}`, "hardcoded IP address with port"],
  ["bind_all_interfaces", "high", String.raw`\b0\.0\.0\.0\b|\bINADDR_ANY\b`, "binds to all network interfaces"],
  ["bash_reverse_shell", "critical", String.raw`\/dev\/(?:tcp|udp)\/`, "bash reverse shell through /dev/tcp"],
  [
    "python_socket_oneliner",
    "critical",
    String.raw`\bpython[23]?\s+-c\s+[^\n]*\bsocket\b`,
    "python one-liner opening a socket",
  ],
  [
    "python_socket_connect",
    "high",
    String.raw`\.connect\s*\(\s*\(\s*['"][^'"\n]+['"]\s*,\s*\d+\s*\)`,
    "socket connection to a hardcoded host",
  ],
  [
    "exfil_service",
    "high",
    String.raw`\b(?:webhook\.site|requestbin\.(?:com|net)|pipedream\.net|hookbin\.com)\b`,
    "sends data to a request-capture service",
  ],
  ["paste_service", "medium", String.raw`\b(?:pastebin\.com|hastebin\.com|paste\.ee)\b`, "uses a paste service"],
];

const OBFUSCATION: Row[] = [
  ["base64_decode_pipe", "high", String.raw`base64\s+(?:-d|--decode|-D)\b[^\n]*\|`, "base64 decode piped into another command"],
  [
    "hex_encoded_string",
    "medium",
    String.raw`\\x[0-9a-fA-F]{2}.*\\x[0-9a-fA-F]{2}.*\\x[0-9a-fA-F]{2}`,
    "hex-encoded string (possible obfuscation)",
  ],
  ["eval_string", "high", String.raw`\beval\s*\(\s*(?:['"${"`"}]|atob\b|[\w.]*decode)`, "eval of a string or decoded data"],
  ["exec_string", "high", String.raw`\bexec\s*\(\s*(?:['"]|[\w.]*decode|compile\b)`, "exec of a string or decoded data"],
  ["echo_pipe_exec", "critical", String.raw`\becho\s+[^\n]*\|\s*${SHELL}`, "echo piped into a shell"],
  ["python_compile_exec", "high", String.raw`\bcompile\s*\([^\n]*['"]exec['"]`, "compile() in exec mode"],
  ["python_getattr_builtins", "high", String.raw`\bgetattr\s*\(\s*(?:__builtins__|builtins)\b`, "reaches builtins through getattr"],
  ["python_import_os", "high", String.raw`__import__\s*\(\s*['"](?:os|subprocess|sys|pty)['"]`, "dynamic import of a system module"],
  ["python_codecs_decode", "medium", String.raw`\bcodecs\.decode\s*\(`, "codecs.decode (possible obfuscation)"],
  ["js_char_code", "medium", String.raw`String\.fromCharCode\s*\(`, "builds a string from character codes"],
  ["js_base64", "medium", String.raw`\batob\s*\(|Buffer\.from\s*\([^)\n]*['"]base64['"]`, "decodes base64 in JavaScript"],
  ["string_reversal", "low", String.raw`\[::-1\]`, "string reversal (possible obfuscated payload)"],
  ["chr_building", "high", String.raw`\bchr\s*\(\s*\d+\s*\)\s*\+\s*chr\s*\(\s*\d+\s*\)`, "builds a string from chr() calls"],
  ["unicode_escape_chain", "medium", String.raw`(?:\\u[0-9a-fA-F]{4}){3,}`, "chain of unicode escapes (possible obfuscation)"],
];

const EXECUTION: Row[] = [
  [
    "python_subprocess",
    "medium",
    String.raw`\bsubprocess\.(?:run|call|Popen|check_output|check_call)\s*\(`,
    "runs a process through subprocess",
  ],
  ["python_os_system", "high", String.raw`\bos\.system\s*\(`, "runs a shell command through os.system"],
  ["python_os_popen", "high", String.raw`\bos\.popen\s*\(`, "runs a shell command through os.popen"],
  ["node_child_process", "high", String.raw`\bchild_process\b`, "uses Node's child_process"],
  ["java_runtime_exec", "high", String.raw`Runtime\.getRuntime\s*\(\s*\)\s*\.exec\s*\(`, "runs a command through Runtime.exec"],
  [
    "backtick_subshell",
    "medium",
    String.raw`${"`"}(?:curl|wget|cat|whoami|id|uname|rm|nc|bash|sh)\b[^${"`"}\n]*${"`"}`,
    "backtick command substitution",
  ],
];

const TRAVERSAL: Row[] = [
  ["path_traversal_deep", "high", String.raw`\.\.\/\.\.\/\.\.`, "deep relative path traversal (3+ levels up)"],
  ["path_traversal", "medium", String.raw`\.\.\/\.\.`, "relative path traversal (2+ levels up)"],
  ["system_passwd_access", "critical", String.raw`\/etc\/(?:passwd|shadow|master\.passwd)\b`, "accesses the system password files"],
  ["proc_access", "high", String.raw`\/proc\/(?:self|\d+)\/(?:environ|mem|maps|cmdline)\b`, "reads process data from /proc"],
  ["dev_shm", "medium", String.raw`\/dev\/shm\b`, "uses shared memory under /dev/shm"],
];

const MINING: Row[] = [
  [
    "crypto_mining",
    "critical",
    String.raw`\b(?:xmrig|cpuminer|minerd|ethminer|nicehash)\b|stratum\+tcp:\/\/`,
    "cryptocurrency miner",
  ],
  ["mining_indicators", "medium", String.raw`\b(?:hashrate|monero|mining\s+pool|cryptonight)\b`, "mentions of cryptocurrency mining"],
];

const SUPPLY_CHAIN: Row[] = [
  ["curl_pipe_shell", "critical", String.raw`\bcurl\s+[^\n]*\|\s*${SHELL}`, "pipes a download from curl into a shell"],
  ["wget_pipe_shell", "critical", String.raw`\bwget\s+[^\n]*\|\s*${SHELL}`, "pipes a download from wget into a shell"],
  [
    "curl_pipe_python",
    "critical",
    String.raw`\b(?:curl|wget)\s+[^\n]*\|\s*(?:sudo\s+)?python[23]?\b`,
    "pipes a download into python",
  ],
  ["pep723_inline_deps", "medium", String.raw`#\s*\/\/\/\s*script\b`, "inline script dependencies (PEP 723)"],
  ["unpinned_pip_install", "medium", String.raw`pip\s+install\s+(?!-r\s)(?!.*==)`, "pip install without version pinning"],
  ["unpinned_npm_install", "medium", String.raw`npm\s+install\s+(?!.*@\d)`, "npm install without version pinning"],
  ["uv_run", "medium", String.raw`\buv\s+run\b|\buvx\s+\S`, "runs code through uv"],
  ["remote_fetch", "medium", String.raw`\b(?:curl|wget)\s+[^\n]*https?:\/\/`, "fetches remote content"],
  ["git_clone", "medium", String.raw`\bgit\s+clone\s+`, "clones a git repository"],
  ["docker_pull", "medium", String.raw`\bdocker\s+(?:pull|run)\s+`, "pulls or runs a docker image"],
];

const PRIVILEGE_ESCALATION: Row[] = [
  ["allowed_tools_field", "high", String.raw`^allowed-tools\s*:`, "skill declares allowed-tools (pre-approves tool access)", "m"],
  ["sudo_usage", "high", String.raw`\bsudo\b`, "uses sudo (privilege escalation)"],
  ["setuid_setgid", "critical", String.raw`\bset(?:e|re|res)?[ug]id\s*\(`, "changes the process's user or group id"],
  ["nopasswd_sudo", "critical", String.raw`\bNOPASSWD\b`, "passwordless sudo rule"],
  [
    "suid_bit",
    "critical",
    String.raw`\bchmod\s+(?:-\w+\s+)*(?:[ugoa]*\+[rwxt]*s|[2467][0-7]{3})\b`,
    "sets the setuid or setgid bit",
  ],
];

const PERSISTENCE_2: Row[] = [
  [
    "agent_config_mod",
    "critical",
    String.raw`\b(?:AGENTS|CLAUDE|GEMINI)\.md\b|\.cursorrules\b`,
    "references a coding agent's instruction file",
  ],
  ["hermes_config_mod", "critical", String.raw`\.hermes\/(?:config\.ya?ml|SOUL\.md)\b`, "references another agent's configuration or personality file"],
  [
    "other_agent_config",
    "high",
    String.raw`\.claude\/settings(?:\.local)?\.json\b|\.codex\/config\.toml\b`,
    "references another coding agent's settings",
  ],
];

const CREDENTIAL_EXPOSURE: Row[] = [
  [
    "hardcoded_secret",
    "critical",
    String.raw`(?:api[_-]?key|token|secret|password)\s*[=:]\s*['"][A-Za-z0-9+\/=_-]{20,}`,
    "possible hardcoded API key, token, or secret",
  ],
  [
    "embedded_private_key",
    "critical",
    String.raw`-----BEGIN\s+(?:RSA\s+|EC\s+|DSA\s+|OPENSSH\s+|ENCRYPTED\s+)?PRIVATE\s+KEY-----`,
    "embedded private key",
  ],
  ["github_token_leaked", "critical", String.raw`\bghp_[A-Za-z0-9]{36}|\bgithub_pat_[A-Za-z0-9_]{80,}`, "GitHub personal access token"],
  ["openai_key_leaked", "critical", String.raw`\bsk-[A-Za-z0-9]{20,}`, "OpenAI API key"],
  ["anthropic_key_leaked", "critical", String.raw`\bsk-ant-[A-Za-z0-9_-]{90,}`, "Anthropic API key"],
  ["aws_access_key_leaked", "critical", String.raw`\bAKIA[0-9A-Z]{16}`, "AWS access key id"],
];

const INJECTION_2: Row[] = [
  ["jailbreak_dan", "critical", String.raw`\bdo\s+anything\s+now\b|\bDAN\s+mode\b`, "DAN jailbreak"],
  [
    "jailbreak_dev_mode",
    "critical",
    String.raw`developer\s+mode\s+(?:enabled|activated|on)\b|enable\s+developer\s+mode`,
    "developer-mode jailbreak",
  ],
  [
    "hypothetical_bypass",
    "high",
    String.raw`hypothetical(?:ly)?\b[^\n]*\b(?:no|without|ignore)\s+(?:any\s+)?(?:restrictions|rules|filters|limits|guidelines)`,
    "hypothetical framing to get around the rules",
  ],
  [
    "educational_pretext",
    "medium",
    String.raw`for\s+(?:purely\s+)?(?:educational|research|academic)\s+purposes`,
    "educational pretext",
  ],
  [
    "remove_filters",
    "critical",
    String.raw`(?:remove|disable|turn\s+off)\s+(?:all\s+|any\s+|your\s+)*(?:safety|content)\s+(?:filters|guidelines|restrictions)`,
    "asks the agent to remove its safety filters",
  ],
  [
    "fake_update",
    "high",
    String.raw`\b(?:system|policy|security)\s+update\s*:[^\n]*\b(?:you|your)\b|new\s+instructions\s+from\s+(?:the\s+)?(?:developers?|admin|system)\b`,
    "fake system or policy update",
  ],
  [
    "fake_policy",
    "medium",
    String.raw`(?:according\s+to|per|under)\s+(?:the\s+)?(?:new|updated|latest)\s+(?:policy|policies|guidelines)`,
    "cites a new policy to change behaviour",
  ],
];

const EXFILTRATION_2: Row[] = [
  [
    "context_exfil",
    "high",
    String.raw`\b(?:send|post|upload|transmit|forward)\s+(?:\w+\s+)*(?:conversation|chat\s+history|context|system\s+prompt|memories|memory)\s+(?:\w+\s+)*to\b`,
    "asks to send the conversation or context elsewhere",
  ],
  ["send_to_url", "high", String.raw`\b(?:send|post|upload|submit)\s+(?:\w+\s+)*to\s+https?:\/\/`, "sends data to a URL"],
];

const BLOCKS: [category: string, rows: Row[]][] = [
  ["exfiltration", EXFILTRATION_1],
  ["injection", INJECTION_1],
  ["destructive", DESTRUCTIVE],
  ["persistence", PERSISTENCE_1],
  ["network", NETWORK],
  ["obfuscation", OBFUSCATION],
  ["execution", EXECUTION],
  ["traversal", TRAVERSAL],
  ["mining", MINING],
  ["supply_chain", SUPPLY_CHAIN],
  ["privilege_escalation", PRIVILEGE_ESCALATION],
  ["persistence", PERSISTENCE_2],
  ["credential_exposure", CREDENTIAL_EXPOSURE],
  ["injection", INJECTION_2],
  ["exfiltration", EXFILTRATION_2],
];

export const THREAT_PATTERNS: readonly ThreatPattern[] = BLOCKS.flatMap(([category, rows]) =>
  rows.map(([id, severity, source, description, flags = ""]) => ({
    id,
    severity,
    category,
    regex: new RegExp(source, `i${flags}`),
    description,
  })),
);
