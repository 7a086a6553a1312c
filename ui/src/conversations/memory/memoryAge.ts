// How old a memory is, in words for the memory page and as a warning for the
// model about memories nobody has updated for a while.

const DAY_MS = 86_400_000;
const STALE_AFTER_DAYS = 60;

/** Whole days since `updated`, never below 0. */
export function memoryAgeDays(updated: number, now = Date.now()): number {
  return Math.max(0, Math.floor((now - updated) / DAY_MS));
}

export function memoryAgeLabel(updated: number, now = Date.now()): string {
  const days = memoryAgeDays(updated, now);
  if (days === 0) return "今天";
  if (days === 1) return "昨天";
  if (days < 30) return `${days} 天前`;
  const months = Math.floor(days / 30);
  if (months < 12) return `${months} 个月前`;
  return `${Math.max(1, Math.floor(days / 365))} 年前`;
}

export function isMemoryStale(updated: number, now = Date.now()): boolean {
  return memoryAgeDays(updated, now) > STALE_AFTER_DAYS;
}

export function memoryStalenessNote(updated: number, now = Date.now()): string {
  if (!isMemoryStale(updated, now)) return "";
  const days = memoryAgeDays(updated, now);
  return `这条记忆已 ${days} 天未更新，可能已过时。如果涉及对当前现状的判断（如用户角色、项目状态），请向用户确认；引用前请验证仍然适用。`;
}
