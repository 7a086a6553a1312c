#!/usr/bin/env node
// Draws the interface's pictures: the app icon (also used as the default
// avatar), six mascot poses and the contact card. Run with `npm run images`
// after changing a drawing; the PNGs it writes are kept in the repository.
//
// Shapes are signed distance functions in pixel units; each layer's coverage
// comes from the distance (one pixel of anti-aliasing), and layers are
// composited in order onto a transparent 256x256 canvas.

import { mkdirSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { crc32, deflateSync } from "node:zlib";

const SIZE = 256;
const uiDir = join(dirname(fileURLToPath(import.meta.url)), "..");

// ---------------------------------------------------------------- shapes

const clamp = (v, lo, hi) => Math.min(hi, Math.max(lo, v));

const circle = (cx, cy, r) => (x, y) => Math.hypot(x - cx, y - cy) - r;

function ellipse(cx, cy, rx, ry) {
  return (x, y) => {
    const px = x - cx;
    const py = y - cy;
    const k0 = Math.hypot(px / rx, py / ry);
    const k1 = Math.hypot(px / (rx * rx), py / (ry * ry));
    if (k1 === 0) return -Math.min(rx, ry);
    return (k0 * (k0 - 1)) / k1;
  };
}

function roundRect(cx, cy, hw, hh, r) {
  return (x, y) => {
    const qx = Math.abs(x - cx) - hw + r;
    const qy = Math.abs(y - cy) - hh + r;
    return Math.hypot(Math.max(qx, 0), Math.max(qy, 0)) + Math.min(Math.max(qx, qy), 0) - r;
  };
}

/** A line from (ax, ay) to (bx, by) with round caps, `w` wide. */
function line(ax, ay, bx, by, w) {
  return (x, y) => {
    const ex = bx - ax;
    const ey = by - ay;
    const t = clamp(((x - ax) * ex + (y - ay) * ey) / (ex * ex + ey * ey), 0, 1);
    return Math.hypot(x - ax - ex * t, y - ay - ey * t) - w / 2;
  };
}

/** A circular arc stroke, angles in degrees, clockwise on screen (y down). */
function arc(cx, cy, r, fromDeg, toDeg, w) {
  const a0 = (fromDeg * Math.PI) / 180;
  const span = (((toDeg - fromDeg) % 360) + 360) % 360;
  const end = (a) => [cx + r * Math.cos(a), cy + r * Math.sin(a)];
  const [sx, sy] = end(a0);
  const [tx, ty] = end(a0 + (span * Math.PI) / 180);
  return (x, y) => {
    const rel = ((((Math.atan2(y - cy, x - cx) - a0) * 180) / Math.PI) % 360 + 360) % 360;
    const d =
      rel <= span
        ? Math.abs(Math.hypot(x - cx, y - cy) - r)
        : Math.min(Math.hypot(x - sx, y - sy), Math.hypot(x - tx, y - ty));
    return d - w / 2;
  };
}

function polygon(points) {
  return (x, y) => {
    let d = (x - points[0][0]) ** 2 + (y - points[0][1]) ** 2;
    let s = 1;
    for (let i = 0, j = points.length - 1; i < points.length; j = i, i++) {
      const [vix, viy] = points[i];
      const [vjx, vjy] = points[j];
      const ex = vjx - vix;
      const ey = vjy - viy;
      const wx = x - vix;
      const wy = y - viy;
      const t = clamp((wx * ex + wy * ey) / (ex * ex + ey * ey), 0, 1);
      d = Math.min(d, (wx - ex * t) ** 2 + (wy - ey * t) ** 2);
      const c1 = y >= viy;
      const c2 = y < vjy;
      const c3 = ex * wy > ey * wx;
      if ((c1 && c2 && c3) || (!c1 && !c2 && !c3)) s = -s;
    }
    return s * Math.sqrt(d);
  };
}

/** Four-pointed sparkle. */
function sparkle(cx, cy, r) {
  const k = r * 0.28;
  return polygon([
    [cx, cy - r],
    [cx + k, cy - k],
    [cx + r, cy],
    [cx + k, cy + k],
    [cx, cy + r],
    [cx - k, cy + k],
    [cx - r, cy],
    [cx - k, cy - k],
  ]);
}

/** The shape turned by `deg` degrees around (cx, cy). */
function rotate(shape, cx, cy, deg) {
  const a = (-deg * Math.PI) / 180;
  const cos = Math.cos(a);
  const sin = Math.sin(a);
  return (x, y) => {
    const dx = x - cx;
    const dy = y - cy;
    return shape(cx + dx * cos - dy * sin, cy + dx * sin + dy * cos);
  };
}

const union = (...shapes) => (x, y) => Math.min(...shapes.map((s) => s(x, y)));
const grow = (shape, by) => (x, y) => shape(x, y) - by;

// ---------------------------------------------------------------- canvas

function hex(color, alpha = 1) {
  const n = parseInt(color.slice(1), 16);
  return [(n >> 16) & 255, (n >> 8) & 255, n & 255, alpha];
}

class Canvas {
  constructor() {
    this.px = new Float64Array(SIZE * SIZE * 4); // premultiplied RGBA, 0..1
  }

  fill(shape, color, alpha = 1) {
    const [r, g, b, a0] = hex(color, alpha);
    for (let y = 0; y < SIZE; y++) {
      for (let x = 0; x < SIZE; x++) {
        const cover = clamp(0.5 - shape(x + 0.5, y + 0.5), 0, 1) * a0;
        if (cover === 0) continue;
        const i = (y * SIZE + x) * 4;
        const keep = 1 - cover;
        this.px[i] = (r / 255) * cover + this.px[i] * keep;
        this.px[i + 1] = (g / 255) * cover + this.px[i + 1] * keep;
        this.px[i + 2] = (b / 255) * cover + this.px[i + 2] * keep;
        this.px[i + 3] = cover + this.px[i + 3] * keep;
      }
    }
    return this;
  }

  /** Fill with a dark outline of `width` pixels around the shape. */
  outlined(shape, color, width = 4) {
    return this.fill(grow(shape, width), INK).fill(shape, color);
  }

  png() {
    const raw = Buffer.alloc(SIZE * (SIZE * 4 + 1));
    for (let y = 0; y < SIZE; y++) {
      raw[y * (SIZE * 4 + 1)] = 0; // filter: none
      for (let x = 0; x < SIZE; x++) {
        const i = (y * SIZE + x) * 4;
        const o = y * (SIZE * 4 + 1) + 1 + x * 4;
        const a = this.px[i + 3];
        for (let c = 0; c < 3; c++) raw[o + c] = a > 0 ? Math.round(clamp(this.px[i + c] / a, 0, 1) * 255) : 0;
        raw[o + 3] = Math.round(a * 255);
      }
    }
    const ihdr = Buffer.alloc(13);
    ihdr.writeUInt32BE(SIZE, 0);
    ihdr.writeUInt32BE(SIZE, 4);
    ihdr.set([8, 6, 0, 0, 0], 8); // 8-bit RGBA, no interlace
    return Buffer.concat([
      Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
      chunk("IHDR", ihdr),
      chunk("IDAT", deflateSync(raw, { level: 9 })),
      chunk("IEND", Buffer.alloc(0)),
    ]);
  }
}

function chunk(type, data) {
  const head = Buffer.alloc(8);
  head.writeUInt32BE(data.length, 0);
  head.write(type, 4, "ascii");
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), data])), 0);
  return Buffer.concat([head, data, crc]);
}

// ---------------------------------------------------------------- the mascot

const INK = "#4a3328";
const CLAY = "#d97757";
const CLAY_DARK = "#bf6447";
const BELLY = "#fbe6d6";
const CHEEK = "#f09a86";
const LEAF = "#7fb069";
const STEM = "#5b8c51";
const WHITE = "#ffffff";
const EYE = "#2b2119";

/** Body with feet, sprout, belly and cheeks; `arms` are [from, to] pairs. */
function body(c, { arms = [], dx = 0, dy = 0 } = {}) {
  const X = (v) => v + dx;
  const Y = (v) => v + dy;
  c.outlined(ellipse(X(104), Y(226), 20, 10), CLAY_DARK);
  c.outlined(ellipse(X(152), Y(226), 20, 10), CLAY_DARK);
  // sprout
  c.fill(line(X(128), Y(78), X(128), Y(50), 8), INK).fill(line(X(128), Y(78), X(128), Y(50), 3.5), STEM);
  c.outlined(rotate(ellipse(X(114), Y(44), 15, 7.5), X(114), Y(44), 28), LEAF, 3);
  c.outlined(rotate(ellipse(X(142), Y(44), 15, 7.5), X(142), Y(44), -28), LEAF, 3);
  c.outlined(ellipse(X(128), Y(148), 86, 78), CLAY);
  c.fill(ellipse(X(128), Y(184), 52, 36), BELLY);
  c.fill(ellipse(X(84), Y(158), 12, 7.5), CHEEK, 0.75);
  c.fill(ellipse(X(172), Y(158), 12, 7.5), CHEEK, 0.75);
  for (const [[ax, ay], [bx, by]] of arms) arm(c, X(ax), Y(ay), X(bx), Y(by));
}

function arm(c, ax, ay, bx, by) {
  c.fill(line(ax, ay, bx, by, 30), INK).fill(line(ax, ay, bx, by, 22), CLAY);
}

function dotEyes(c, { lookX = 0, lookY = 0, ry = 12 } = {}) {
  for (const ex of [100, 156]) {
    c.fill(ellipse(ex, 132, 9, ry), EYE);
    c.fill(circle(ex + 3 + lookX, 128 + lookY, 3.2), WHITE);
  }
}

function smile(c, r = 12, width = 3.5) {
  c.fill(arc(128, 148, r, 25, 155, width), INK);
}

function front() {
  const c = new Canvas();
  body(c, { arms: [[[52, 168], [40, 198]], [[204, 168], [216, 198]]] });
  dotEyes(c);
  smile(c);
  return c;
}

function working() {
  const c = new Canvas();
  body(c);
  // focused eyes and eyebrows
  dotEyes(c, { ry: 8, lookY: 3 });
  c.fill(line(91, 115, 109, 115, 4), INK).fill(line(147, 115, 165, 115, 4), INK);
  smile(c, 9);
  // laptop seen from behind, keyboard edge below
  c.outlined(roundRect(128, 198, 54, 32, 6), "#8e949e", 3.5);
  c.fill(circle(128, 196, 7), "#c9ced6");
  c.outlined(roundRect(128, 232, 66, 5, 4), "#676c75", 3);
  arm(c, 56, 168, 82, 210);
  arm(c, 200, 168, 174, 210);
  return c;
}

function thinking() {
  const c = new Canvas();
  body(c, { dx: -14, arms: [[[38, 168], [28, 198]]] });
  for (const ex of [86, 142]) {
    c.fill(ellipse(ex, 132, 9, 12), EYE);
    c.fill(circle(ex + 4, 125, 3.2), WHITE);
  }
  c.fill(line(104, 156, 124, 152, 3.5), INK);
  arm(c, 182, 198, 134, 170); // hand at the chin
  // thought bubble
  c.outlined(circle(190, 86, 5), WHITE, 3);
  c.outlined(circle(204, 66, 8), WHITE, 3);
  c.outlined(ellipse(214, 34, 34, 24), WHITE, 3.5);
  for (const x of [200, 214, 228]) c.fill(circle(x, 34, 4), "#9a9689");
  return c;
}

function surprised() {
  const c = new Canvas();
  body(c, { arms: [[[56, 152], [24, 110]], [[200, 152], [232, 110]]] });
  for (const ex of [100, 156]) {
    c.outlined(circle(ex, 130, 14), WHITE, 3);
    c.fill(circle(ex, 132, 8), EYE);
    c.fill(circle(ex + 3, 128, 2.6), WHITE);
    c.fill(arc(ex, 112, 12, 215, 325, 4), INK);
  }
  c.fill(ellipse(128, 164, 11, 14), INK);
  c.fill(ellipse(128, 171, 7, 5), "#e8735f");
  c.fill(sparkle(30, 56, 16), "#f5b942").fill(sparkle(226, 46, 12), "#f5b942").fill(sparkle(232, 172, 9), "#f5b942");
  return c;
}

function relaxed() {
  const c = new Canvas();
  body(c, { arms: [[[52, 168], [40, 198]]] });
  // closed, content eyes
  c.fill(arc(100, 136, 10, 200, 340, 4), INK).fill(arc(156, 136, 10, 200, 340, 4), INK);
  smile(c, 14);
  // a mug of tea with steam
  const mug = roundRect(170, 198, 20, 22, 6);
  c.fill(arc(192, 198, 10, 270, 90, 12), INK).fill(arc(192, 198, 10, 270, 90, 5), WHITE);
  c.outlined(mug, WHITE, 3.5);
  c.fill(roundRect(170, 182, 16, 4, 2), "#b5835a");
  for (const [x, y] of [[164, 158], [178, 154]]) {
    c.fill(arc(x, y, 6, 90, 270, 3), WHITE, 0.9).fill(arc(x, y - 12, 6, 270, 90, 3), WHITE, 0.9);
  }
  arm(c, 204, 172, 190, 204);
  return c;
}

function notes() {
  const c = new Canvas();
  body(c);
  // eyes looking down at the notepad
  for (const ex of [100, 156]) {
    c.fill(ellipse(ex, 136, 9, 10), EYE);
    c.fill(circle(ex + 2, 140, 2.8), WHITE);
  }
  smile(c, 8);
  const pad = union(roundRect(108, 198, 34, 36, 5));
  c.outlined(rotate(pad, 108, 198, -8), "#fffdf7", 3.5);
  c.fill(rotate(roundRect(108, 166, 34, 5, 3), 108, 198, -8), CLAY_DARK);
  for (const y of [182, 196, 210, 224]) c.fill(rotate(line(88, y, 128, y, 3), 108, 198, -8), "#b9c7d6");
  arm(c, 54, 170, 84, 206);
  // pencil
  c.fill(line(158, 222, 196, 172, 18), INK).fill(line(158, 222, 196, 172, 11), "#f2c14e");
  c.fill(polygon([[150, 232], [154, 216], [164, 224]]), INK);
  c.fill(line(194, 175, 200, 167, 11), "#e98b8b");
  arm(c, 204, 170, 184, 196);
  return c;
}

/** The app icon: the mascot's face on a warm rounded tile. */
function icon() {
  const c = new Canvas();
  c.fill(roundRect(128, 128, 128, 128, 56), "#f0eee6");
  c.fill(roundRect(128, 128, 118, 118, 50), "#faf9f5");
  c.fill(line(128, 70, 128, 42, 9), INK).fill(line(128, 70, 128, 42, 4), STEM);
  c.outlined(rotate(ellipse(112, 38, 17, 8.5), 112, 38, 28), LEAF, 3);
  c.outlined(rotate(ellipse(144, 38, 17, 8.5), 144, 38, -28), LEAF, 3);
  c.outlined(ellipse(128, 150, 92, 84), CLAY, 5);
  c.fill(ellipse(128, 190, 56, 36), BELLY);
  c.fill(ellipse(80, 160, 13, 8), CHEEK, 0.75).fill(ellipse(176, 160, 13, 8), CHEEK, 0.75);
  for (const ex of [98, 158]) {
    c.fill(ellipse(ex, 134, 10, 13), EYE);
    c.fill(circle(ex + 3.5, 129, 3.5), WHITE);
  }
  c.fill(arc(128, 150, 13, 25, 155, 4), INK);
  return c;
}

/** The card next to the maker's contact details. */
function contactCard() {
  const c = new Canvas();
  c.fill(roundRect(128, 128, 128, 128, 20), "#e8e4dd");
  c.fill(roundRect(128, 128, 124, 124, 18), WHITE);
  // scan-frame corners
  for (const [x, y, sx, sy] of [[28, 28, 1, 1], [228, 28, -1, 1], [28, 228, 1, -1], [228, 228, -1, -1]]) {
    c.fill(line(x, y, x + 36 * sx, y, 8), CLAY).fill(line(x, y, x, y + 36 * sy, 8), CLAY);
  }
  c.outlined(ellipse(128, 138, 62, 56), CLAY, 4);
  c.fill(ellipse(128, 166, 38, 24), BELLY);
  c.fill(line(128, 82, 128, 62, 7), INK).fill(line(128, 82, 128, 62, 3), STEM);
  c.outlined(rotate(ellipse(117, 58, 11, 5.5), 117, 58, 28), LEAF, 2.5);
  c.outlined(rotate(ellipse(139, 58, 11, 5.5), 139, 58, -28), LEAF, 2.5);
  for (const ex of [108, 148]) {
    c.fill(ellipse(ex, 130, 6.5, 8.5), EYE);
    c.fill(circle(ex + 2, 127, 2.2), WHITE);
  }
  c.fill(arc(128, 142, 9, 25, 155, 3), INK);
  return c;
}

// ---------------------------------------------------------------- output

function write(rel, canvas) {
  const file = join(uiDir, rel);
  mkdirSync(dirname(file), { recursive: true });
  const bytes = canvas.png();
  writeFileSync(file, bytes);
  console.log(`${rel} (${bytes.length} bytes)`);
}

const app = icon();
write("public/favicon.png", app);
write("src/assets/tarvolen-avatar.png", app);
write("public/tarvolen/工作.png", working());
write("public/tarvolen/思考.png", thinking());
write("public/tarvolen/惊喜.png", surprised());
write("public/tarvolen/放松.png", relaxed());
write("public/tarvolen/正面.png", front());
write("public/tarvolen/记录.png", notes());
write("public/contact-code.png", contactCard());
