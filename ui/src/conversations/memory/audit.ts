// The sensitive-data audit: which memories look like they hold personal data
// (ID and card numbers, phone numbers, a mail address with its password,
// pay), so the user can mark them private once.

import { readMemoryFile, scanMemoryFiles, type MemoryHeader } from "./scan";

export type SensitivePatternId = "cn_id_card" | "bank_card" | "mobile_phone" | "email_with_password" | "salary_keyword";

export interface SensitiveMemoryPattern {
  id: SensitivePatternId;
  reason: string;
  label: { "zh-CN": string; "en-US": string };
  test(text: string): boolean;
}

export interface SensitiveMatch {
  patternId: SensitivePatternId;
  reason: string;
}

export interface FlaggedMemory {
  header: MemoryHeader;
  /** The workspace whose memory directory holds it; null for the global one. */
  workspacePath: string | null;
  matches: SensitiveMatch[];
}

const ID_CARD = /(?<!\d)[1-9]\d{5}(?:19|20)\d{2}(?:0[1-9]|1[0-2])(?:0[1-9]|[12]\d|3[01])\d{3}[\dXx](?!\d)/;
const BANK_CARD = /(?<!\d)(?:\d[ -]?){12,18}\d(?!\d)/;
const MOBILE = /(?<!\d)1[3-9]\d{9}(?!\d)/;
const EMAIL = /[A-Za-z0-9_.+-]+@[A-Za-z0-9-]+\.[A-Za-z0-9.-]+/;
const PASSWORD = /(?:密码|password|pwd|passwd)[\s:=]+\S{4,}/i;
const PASSWORD_WINDOW = 30;
const SALARY_WORD = /薪资|薪水|工资|年薪|月薪|奖金|股权|期权|salary|bonus/;
const AMOUNT = /(?:¥|\$|RMB)\s*\d{4,}|\d{4,}\s*(?:元|块|RMB|美金|美元|人民币)/;

function emailWithPassword(text: string): boolean {
  const email = EMAIL.exec(text);
  if (!email) return false;
  const from = Math.max(0, email.index - PASSWORD_WINDOW);
  const to = email.index + email[0].length + PASSWORD_WINDOW;
  return PASSWORD.test(text.slice(from, to));
}

export const SENSITIVE_MEMORY_PATTERNS: readonly SensitiveMemoryPattern[] = [
  {
    id: "cn_id_card",
    reason: "检测到身份证号格式",
    label: { "zh-CN": "身份证号", "en-US": "ID number" },
    test: (text) => ID_CARD.test(text),
  },
  {
    id: "bank_card",
    reason: "检测到银行卡号格式",
    label: { "zh-CN": "银行卡号", "en-US": "Bank card" },
    test: (text) => BANK_CARD.test(text),
  },
  {
    id: "mobile_phone",
    reason: "检测到手机号",
    label: { "zh-CN": "手机号", "en-US": "Mobile number" },
    test: (text) => MOBILE.test(text),
  },
  {
    id: "email_with_password",
    reason: "检测到邮箱+密码组合",
    label: { "zh-CN": "邮箱+密码", "en-US": "Email + password" },
    test: emailWithPassword,
  },
  {
    id: "salary_keyword",
    reason: "检测到薪资/财务相关数字",
    label: { "zh-CN": "薪资财务", "en-US": "Salary / financial" },
    test: (text) => SALARY_WORD.test(text) && AMOUNT.test(text),
  },
];

/** The checks the text fails, in table order. */
export function auditMemoryText(text: string): SensitiveMatch[] {
  return SENSITIVE_MEMORY_PATTERNS.filter((p) => p.test(text)).map((p) => ({ patternId: p.id, reason: p.reason }));
}

/**
 * The non-private memories of the global directory and of each workspace's
 * directory that fail a check. A workspace whose scan fails is skipped.
 */
export async function findSensitiveMemories(workspacePaths: readonly string[]): Promise<FlaggedMemory[]> {
  const places: (string | null)[] = [null, ...workspacePaths];
  const flagged: FlaggedMemory[] = [];
  for (const workspacePath of places) {
    let headers: MemoryHeader[];
    try {
      headers = await scanMemoryFiles(workspacePath);
    } catch {
      continue;
    }
    for (const header of headers) {
      if (header.private) continue;
      const content = (await readMemoryFile(header.filePath))?.content ?? "";
      const matches = auditMemoryText(`${header.name}\n${header.description}\n${content}`);
      if (matches.length > 0) flagged.push({ header, workspacePath, matches });
    }
  }
  return flagged;
}
