// Memory, projects and the personality file: what the rest of the interface
// imports.

export {
  MEMORY_INDEX_FILE,
  MEMORY_LIMIT,
  MEMORY_SOURCES,
  MEMORY_TYPES,
  getMemoryDir,
  isMemoryFileName,
  isMemoryFilePath,
  memoryFileName,
  normalizeMemorySource,
  normalizeMemoryType,
  projectKeyForPath,
  type MemorySource,
  type MemoryType,
} from "./paths";
export { memoryIndexLine, parseFrontMatter, rebuildMemoryIndex, renderMemoryFile, type MemoryFileFields } from "./memoryFile";
export {
  _resetScanCache,
  invalidateScanCache,
  loadMemoryIndex,
  readMemoryFile,
  scanMemoryFiles,
  scanMemoryFilesCached,
  type MemoryFile,
  type MemoryHeader,
} from "./scan";
export {
  clearAllMemories,
  deleteMemory,
  guardMemoryText,
  setMemoryDescription,
  setMemoryPrivate,
  touchMemory,
  writeMemory,
  type WriteMemoryInput,
} from "./write";
export { migrateMemdirIfNeeded } from "./migrate";
export { isMemoryStale, memoryAgeDays, memoryAgeLabel, memoryStalenessNote } from "./memoryAge";
export {
  extractQueryText,
  findRelevantMemories,
  formatRelevantMemoriesSection,
  scoreMemory,
  type RelevantMemory,
} from "./relevance";
export {
  SENSITIVE_MEMORY_PATTERNS,
  auditMemoryText,
  findSensitiveMemories,
  type FlaggedMemory,
  type SensitiveMatch,
  type SensitiveMemoryPattern,
  type SensitivePatternId,
} from "./audit";
export {
  PROJECTS_STORAGE_KEY,
  backfillProjectIds,
  useProjectStore,
  type NewProject,
  type Project,
  type ProjectState,
  type ProjectUpdate,
} from "./projectStore";
export { getDefaultSoulTemplate, getSoulPath, loadSoul, projectInstructionsPath, saveSoul } from "./soul";
