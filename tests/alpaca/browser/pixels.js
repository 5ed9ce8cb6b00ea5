// The page's pixels as Chromium draws them: night mode's red on black is checked to the last one.
"use strict";
const zlib = require("node:zlib");
const { fail } = require("./rig");

// The pixels of a PNG as Chromium writes them: 8-bit RGB or RGBA, not interlaced.
function decodePng(buffer) {
  if (buffer.readUInt32BE(0) !== 0x89504e47) fail("not a PNG");
  let at = 8;
  let width = 0, height = 0, type = 0;
  const data = [];
  while (at < buffer.length) {
    const length = buffer.readUInt32BE(at);
    const kind = buffer.toString("latin1", at + 4, at + 8);
    const body = buffer.subarray(at + 8, at + 8 + length);
    if (kind === "IHDR") {
      width = body.readUInt32BE(0);
      height = body.readUInt32BE(4);
      type = body[9];
      if (body[8] !== 8 || (type !== 2 && type !== 6) || body[12] !== 0) {
        fail("a PNG of a kind this test does not read: depth " + body[8] + ", type " + type);
      }
    } else if (kind === "IDAT") {
      data.push(body);
    }
    at += 12 + length;
  }
  const channels = type === 6 ? 4 : 3;
  const raw = zlib.inflateSync(Buffer.concat(data));
  const stride = width * channels;
  const pixels = Buffer.alloc(stride * height);
  for (let y = 0; y < height; y++) {
    const filter = raw[y * (stride + 1)];
    const line = raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1));
    for (let x = 0; x < stride; x++) {
      const left = x >= channels ? pixels[y * stride + x - channels] : 0;
      const up = y > 0 ? pixels[(y - 1) * stride + x] : 0;
      const corner = y > 0 && x >= channels ? pixels[(y - 1) * stride + x - channels] : 0;
      let value = line[x];
      if (filter === 1) value += left;
      else if (filter === 2) value += up;
      else if (filter === 3) value += (left + up) >> 1;
      else if (filter === 4) {
        const p = left + up - corner;
        const pa = Math.abs(p - left), pb = Math.abs(p - up), pc = Math.abs(p - corner);
        value += pa <= pb && pa <= pc ? left : pb <= pc ? up : corner;
      }
      pixels[y * stride + x] = value & 0xff;
    }
  }
  return { width, height, channels, pixels };
}

// Night mode may show no green and no blue above a faint trace, anywhere on the page.
const kFaintestTrace = 16;

// Checks every pixel of a full-page screenshot, and that the named parts are there in red.
async function expectRedOnly(page, label, parts) {
  const png = await page.screenshot({ fullPage: true });
  const image = decodePng(png);
  const { width, height, channels, pixels } = image;
  const offenders = [];
  let count = 0;
  for (let i = 0; i < width * height; i++) {
    const g = pixels[i * channels + 1], b = pixels[i * channels + 2];
    if (g > kFaintestTrace || b > kFaintestTrace) {
      if (++count <= 5) {
        offenders.push("(" + (i % width) + "," + Math.floor(i / width) + ") rgb(" +
                       pixels[i * channels] + "," + g + "," + b + ")");
      }
    }
  }
  if (count) fail(label + ": " + count + " pixels show green or blue, e.g. " + offenders.join(" "));
  // Each part must really be in the picture: a bright red in its box.
  const scale = width / (await page.evaluate(() => document.documentElement.clientWidth));
  for (const [selector, least] of parts) {
    const box = await page.$eval(selector, (e) => {
      const r = e.getBoundingClientRect();
      return { x: r.left + scrollX, y: r.top + scrollY, w: r.width, h: r.height };
    });
    let red = 0;
    for (let y = Math.floor(box.y * scale); y < Math.min(height, (box.y + box.h) * scale); y++) {
      for (let x = Math.floor(box.x * scale); x < Math.min(width, (box.x + box.w) * scale); x++) {
        if (pixels[(y * width + x) * channels] >= least) red++;
      }
    }
    if (red < 20) fail(label + ": " + selector + " shows no red of " + least + " or more");
  }
}

module.exports = { expectRedOnly };
