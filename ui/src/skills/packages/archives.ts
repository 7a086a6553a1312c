// Reading zip archives and gzip-compressed tar archives without trusting the
// sizes they claim: every inflation runs as a stream with a cap on its output,
// so a small archive that unpacks to gigabytes stops at the cap instead of
// filling memory.

import { Gunzip, Inflate, strFromU8 } from "fflate";

/** Pushing compressed input in pieces this small bounds what one push can produce (deflate expands at most ~1032 times). */
const PUSH_BYTES = 16 * 1024;

/** Thrown when decompressed output would pass its cap. */
export class OutputCapExceeded extends Error {
  constructor(readonly cap: number) {
    super(`decompressed data exceeds ${cap} bytes`);
    this.name = "OutputCapExceeded";
  }
}

type Stream = { push(chunk: Uint8Array, final?: boolean): void };

function runCapped(make: (sink: (chunk: Uint8Array) => void) => Stream, input: Uint8Array, cap: number): Uint8Array {
  const parts: Uint8Array[] = [];
  let total = 0;
  let over = false;
  const stream = make((chunk) => {
    total += chunk.length;
    if (total > cap) over = true;
    else parts.push(chunk);
  });
  if (input.length === 0) stream.push(input, true);
  for (let at = 0; at < input.length && !over; at += PUSH_BYTES) {
    stream.push(input.subarray(at, at + PUSH_BYTES), at + PUSH_BYTES >= input.length);
  }
  if (over) throw new OutputCapExceeded(cap);
  const out = new Uint8Array(total);
  let offset = 0;
  for (const part of parts) {
    out.set(part, offset);
    offset += part.length;
  }
  return out;
}

/** Raw deflate data inflated to at most `cap` bytes. */
export function inflateCapped(data: Uint8Array, cap: number): Uint8Array {
  return runCapped((sink) => new Inflate((chunk) => sink(chunk)), data, cap);
}

/** Gzip data decompressed to at most `cap` bytes. */
export function gunzipCapped(data: Uint8Array, cap: number): Uint8Array {
  return runCapped((sink) => new Gunzip((chunk) => sink(chunk)), data, cap);
}

// ---------------------------------------------------------------- zip

export interface ZipEntry {
  name: string;
  /** The uncompressed size the archive declares. */
  size: number;
  /** The entry's bytes, inflated to at most its declared size; throws when the archive lies or is damaged. */
  data(): Uint8Array;
}

export class InvalidZip extends Error {
  constructor(reason: string) {
    super(reason);
    this.name = "InvalidZip";
  }
}

const u16 = (b: Uint8Array, at: number) => b[at] | (b[at + 1] << 8);
const u32 = (b: Uint8Array, at: number) => (b[at] | (b[at + 1] << 8) | (b[at + 2] << 16)) + b[at + 3] * 0x1000000;

/**
 * The entries of a zip archive in the order of its central directory. Only
 * the directory is read here; each entry inflates when its `data` is asked
 * for. Archives needing zip64, encrypted entries and methods other than
 * stored and deflate are refused.
 */
export function readZip(bytes: Uint8Array): ZipEntry[] {
  if (bytes.length < 22) throw new InvalidZip("too short");
  let end = -1;
  for (let at = bytes.length - 22; at >= 0 && at >= bytes.length - 22 - 0xffff; at--) {
    if (u32(bytes, at) === 0x06054b50) {
      end = at;
      break;
    }
  }
  if (end < 0) throw new InvalidZip("no end of central directory");
  const count = u16(bytes, end + 10);
  let at = u32(bytes, end + 16);
  if (count === 0xffff || at === 0xffffffff) throw new InvalidZip("zip64 archives are not supported");

  const entries: ZipEntry[] = [];
  for (let i = 0; i < count; i++) {
    if (at + 46 > bytes.length || u32(bytes, at) !== 0x02014b50) throw new InvalidZip("damaged central directory");
    const flags = u16(bytes, at + 8);
    const method = u16(bytes, at + 10);
    const packed = u32(bytes, at + 20);
    const size = u32(bytes, at + 24);
    const nameLength = u16(bytes, at + 28);
    const next = at + 46 + nameLength + u16(bytes, at + 30) + u16(bytes, at + 32);
    const local = u32(bytes, at + 42);
    if (next > bytes.length) throw new InvalidZip("damaged central directory");
    const name = strFromU8(bytes.subarray(at + 46, at + 46 + nameLength), (flags & 0x800) === 0);
    if (flags & 1) throw new InvalidZip(`encrypted entry ${name}`);
    if (method !== 0 && method !== 8) throw new InvalidZip(`unsupported compression in ${name}`);
    entries.push({
      name,
      size,
      data() {
        if (local + 30 > bytes.length || u32(bytes, local) !== 0x04034b50) throw new InvalidZip(`damaged entry ${name}`);
        const start = local + 30 + u16(bytes, local + 26) + u16(bytes, local + 28);
        if (start + packed > bytes.length) throw new InvalidZip(`damaged entry ${name}`);
        const raw = bytes.subarray(start, start + packed);
        let out: Uint8Array;
        try {
          out = method === 0 ? raw.slice() : inflateCapped(raw, size);
        } catch (error) {
          throw new InvalidZip(error instanceof OutputCapExceeded ? `${name} is larger than it declares` : `damaged entry ${name}`);
        }
        if (out.length !== size) throw new InvalidZip(`${name} does not match its declared size`);
        return out;
      },
    });
    at = next;
  }
  return entries;
}

// ---------------------------------------------------------------- tar

export interface TarEntry {
  path: string;
  data: Uint8Array;
}

function field(block: Uint8Array, start: number, end: number): string {
  const bytes = block.subarray(start, end);
  const zero = bytes.indexOf(0);
  return strFromU8(zero < 0 ? bytes : bytes.subarray(0, zero)).trim();
}

/**
 * The regular files of a tar archive in archive order; folders, links and extended headers
 * are passed over. Each entry's bytes are a view into `bytes`, not a copy.
 */
export function readTar(bytes: Uint8Array): TarEntry[] {
  const entries: TarEntry[] = [];
  let offset = 0;
  while (offset + 512 <= bytes.length) {
    const header = bytes.subarray(offset, offset + 512);
    if (header.every((b) => b === 0)) break;
    const name = field(header, 0, 100);
    const sizeText = strFromU8(header.subarray(124, 136)).trim().replace(/\0/g, "");
    const parsed = parseInt(sizeText, 8);
    const size = Number.isFinite(parsed) && parsed > 0 ? parsed : 0;
    const type = header[156];
    const prefix = field(header, 345, 500);
    offset += 512;
    if (type === 0x30 || type === 0) {
      entries.push({ path: prefix === "" ? name : `${prefix}/${name}`, data: bytes.subarray(offset, offset + size) });
    }
    offset += Math.ceil(size / 512) * 512;
  }
  return entries;
}

/** What unpacking a gzip-compressed tar archive gives: its regular files, or why there are none. */
export type TarballReply = { ok: true; entries: TarEntry[] } | { ok: false; overCap: boolean };

/** The regular files of a gzip-compressed tar archive that inflates to at most `cap` bytes. */
export function unpackTarball(packed: Uint8Array, cap: number): TarballReply {
  try {
    return { ok: true, entries: readTar(gunzipCapped(packed, cap)) };
  } catch (error) {
    return { ok: false, overCap: error instanceof OutputCapExceeded };
  }
}
