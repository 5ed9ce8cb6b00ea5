// The status page in a real browser, on a phone's screen, one scenario a run:
//   opens-then-stops  Open asks first, then shows the roof opening and open; Stop, which asks
//                     nothing, leaves it stopped between the limits; the buttons that cannot help
//                     are disabled, and a move shows its time against the time-out; the timeline
//                     draws the server's journal of it, and a known day (in a time zone half an
//                     hour off UTC) with every span, mark and hour where it belongs; the guards'
//                     lines read from statuses that carry their fields
//   night             night mode is red on black to the last pixel, with the roof moving and with
//                     a problem shown, the timeline and its marks included, is chosen with one
//                     touch and remembered; light and dark follow the device, each readable
//   stale             a server that holds the link by itself (--connect) shows the roof and its
//                     watchdog, and takes the page's Stop though no dome client connected; with
//                     the server gone every value is greyed and marked stale with its age, and
//                     Stop says it cannot reach the roof
//   node page-test.js SCENARIO YORL_ALPACA CHROMIUM [PICTURES_FOLDER]
"use strict";
const { spawn } = require("node:child_process");
const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");
const zlib = require("node:zlib");
const puppeteer = require("puppeteer-core");

const [scenarioName, alpaca, chromium, pictures] = process.argv.slice(2);
const folder = fs.mkdtempSync(path.join(os.tmpdir(), "yorl-alpaca-page-"));
let server = null;
let browser = null;

function fail(message) {
  throw new Error(message);
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Starts the server on the built-in simulator and resolves with the page's address.
function startServer(extra) {
  server = spawn(alpaca, ["--sim", "--listen", "127.0.0.1:0", "--no-discovery",
                          "--settings", path.join(folder, "alpaca.ini"), ...extra],
                 { env: { ...process.env, XDG_CONFIG_HOME: folder },
                   stdio: ["ignore", "pipe", "pipe"] });
  let said = "";
  server.stderr.on("data", (chunk) => { process.stderr.write(chunk); });
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error("no address from yorl-alpaca: " + said)),
                             20000);
    server.stdout.on("data", (chunk) => {
      said += chunk;
      const found = /http:\/\/127\.0\.0\.1:(\d+)\//.exec(said);
      if (found) {
        clearTimeout(timer);
        resolve(found[0]);
      }
    });
    server.on("exit", (code) => reject(new Error("yorl-alpaca ended with " + code)));
  });
}

async function stopServer() {
  if (!server || server.exitCode !== null || server.signalCode !== null) return;
  const ended = new Promise((r) => server.once("exit", r));
  // A server frozen by a scenario is woken to end cleanly, stopping its simulator.
  server.kill("SIGCONT");
  server.kill("SIGTERM");
  await ended;
}

async function openPage(url) {
  const args = ["--disable-gpu", "--no-first-run", "--disable-dev-shm-usage",
                "--disable-background-networking", "--disable-component-update", "--disable-sync"];
  // Chromium's sandbox cannot start as root; anyone else keeps it.
  if (process.getuid && process.getuid() === 0) args.push("--no-sandbox");
  browser = await puppeteer.launch({ executablePath: chromium, headless: true, args,
                                     userDataDir: path.join(folder, "chromium") });
  const page = await browser.newPage();
  await page.setViewport({ width: 390, height: 844, deviceScaleFactor: 2, isMobile: true,
                           hasTouch: true });
  const requests = [];
  page.on("request", (request) => requests.push(request.url()));
  await page.goto(url, { waitUntil: "load" });
  page.requestsMade = requests;
  return page;
}

const textOf = (page, selector) => page.$eval(selector, (e) => e.textContent);
const shown = (page) => page.$eval("#shutter", (e) => e.dataset.state);

async function waitFor(page, state, ms) {
  try {
    await page.waitForFunction((s) => document.querySelector("#shutter").dataset.state === s,
                               { timeout: ms, polling: 50 }, state);
  } catch (e) {
    fail("the page did not show " + state + " within " + ms + " ms; it shows " +
         (await shown(page)) + ", message: " + (await textOf(page, "#message")));
  }
}

async function waitUntil(page, what, predicate, ms, ...args) {
  try {
    await page.waitForFunction(predicate, { timeout: ms, polling: 50 }, ...args);
  } catch (e) {
    fail(what + " did not happen within " + ms + " ms");
  }
}

// What the move buttons and the stop show, in one look.
function buttons(page) {
  return page.evaluate(() => ({
    open: document.querySelector("#open").disabled,
    close: document.querySelector("#close").disabled,
    stop: document.querySelector("#stop").disabled,
    stopText: document.querySelector("#stop").textContent,
    unreachable: document.querySelector("#stop").classList.contains("unreachable"),
    note: document.querySelector("#move-note").textContent,
  }));
}

async function expectMovesBlocked(page, reason, when) {
  const b = await buttons(page);
  if (!b.open || !b.close) fail("Open or Close is enabled " + when);
  if (!b.note.includes(reason)) fail("the reason beside Open and Close " + when + " is '" +
                                     b.note + "', not about '" + reason + "'");
  if (b.stop) fail("Stop is disabled " + when);
}

async function expectMovesAllowed(page, when) {
  const b = await buttons(page);
  if (b.open || b.close) fail("Open or Close is disabled " + when + ": " + b.note);
  if (b.stop || b.unreachable || b.stopText !== "Stop") {
    fail("Stop does not read as working " + when + ": " + b.stopText);
  }
}

// The page fits a phone's screen and asked nothing of anywhere but the server.
async function expectSelfContained(page, url) {
  const width = await page.evaluate(() => [document.documentElement.scrollWidth, innerWidth]);
  if (width[0] > width[1]) fail("the page is wider than the screen: " + width.join(" > "));
  const origin = new URL(url).origin;
  const foreign = page.requestsMade.filter((r) => new URL(r).origin !== origin);
  if (foreign.length) fail("the page reached beyond its server: " + foreign.join(", "));
}

// Where the text of an element breaks into lines: every break must follow a comma.
function lineBreaks(page, selector) {
  return page.$eval(selector, (element) => {
    const chars = [];
    const walker = document.createTreeWalker(element, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      for (let i = 0; i < node.data.length; i++) {
        const range = document.createRange();
        range.setStart(node, i);
        range.setEnd(node, i + 1);
        chars.push({ c: node.data[i], top: range.getBoundingClientRect().top });
      }
    }
    let lines = chars.length ? 1 : 0;
    const bad = [];
    for (let i = 1; i < chars.length; i++) {
      if (chars[i].top > chars[i - 1].top + 2) {
        lines++;
        if (chars[i - 1].c !== ",") bad.push(chars.slice(0, i).map((x) => x.c).join("") + "|");
      }
    }
    return { text: element.textContent, lines, bad };
  });
}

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

// A picture of the whole page for the documents, at a scale that keeps the file small.
async function keepPicture(page, name) {
  if (!pictures) return;
  const phone = page.viewport();
  await page.setViewport({ ...phone, deviceScaleFactor: 1.5 });
  fs.writeFileSync(path.join(pictures, name), await page.screenshot({ fullPage: true }));
  await page.setViewport(phone);
}

// The timeline as drawn: each lane's spans with their times and places, the marks, the hours.
function timelineOf(page) {
  return page.$eval("#timeline-chart", (chart) => {
    const box = (e) => { const b = e.getBBox(); return { x: b.x, width: b.width }; };
    const lanes = {};
    for (const lane of chart.querySelectorAll(".lane")) {
      lanes[lane.dataset.lane] = [...lane.querySelectorAll(".seg")].map((seg) => ({
        state: seg.dataset.state, from: Number(seg.dataset.fromMs), to: Number(seg.dataset.toMs),
        ...box(seg.querySelector("rect")) }));
    }
    const marks = [...chart.querySelectorAll(".mark")].map((mark) => {
      const shape = box(mark.querySelector(".shape"));
      return { kind: mark.dataset.kind, at: Number(mark.dataset.utcMs),
               count: Number(mark.dataset.count),
               x: shape.x + shape.width / 2, label: mark.getAttribute("aria-label") };
    });
    const hours = [...chart.querySelectorAll(".tick-label")].map((label) => ({
      text: label.textContent, at: Number(label.dataset.utcMs), x: label.getBBox().x +
          label.getBBox().width / 2 }));
    const nowLabels = Object.fromEntries([...chart.querySelectorAll(".lane")].map(
        (lane) => [lane.dataset.lane, lane.querySelector(".lane-now").textContent]));
    return { start: Number(chart.dataset.startMs), end: Number(chart.dataset.endMs),
             x0: Number(chart.dataset.x0), x1: Number(chart.dataset.x1), lanes, marks, hours,
             nowLabels };
  });
}

// Where a time falls on the chart's axis, by the chart's own ends.
function xAt(chart, ms) {
  return chart.x0 + (ms - chart.start) / (chart.end - chart.start) * (chart.x1 - chart.x0);
}

function statesOf(spans) {
  return spans.map((span) => span.state).join(" ");
}

// A day of the roof's journal, as the server's call gives it: an opening, a closing that came to
// rest short of its limit, a refusal while unsafe, a lost link made again, a client's stop and,
// twenty seconds on, a stop that could not be sent.
function knownDay(now) {
  const h = 3600 * 1000;
  let order = 0;
  const line = (at, event, who, detail) => ({ utcMs: at, time: new Date(at).toISOString(),
      host: "yorl-alpaca", event, who, detail, sent: [], reply: "", order: order++ });
  const session = "session";
  const client = "ClientID 1 at 127.0.0.1";
  const t = (hoursAgo, seconds) => now - hoursAgo * h + (seconds || 0) * 1000;
  return [
    line(t(20), "link-made", "yorl-alpaca", "linked to the controller on /dev/ttyUSB0"),
    line(t(20), "safety-changed", session, "the controller's safety word changed to safe"),
    line(t(20), "roof-changed", session, "the roof's place changed to closed"),
    line(t(18), "move-asked", client, client + " asked for the roof to open"),
    line(t(18), "move-started", client,
         "the roof is opening: the status read for the move said safe and the move went out"),
    line(t(18, 60), "move-reached", session, "the roof is open"),
    line(t(10), "move-asked", client, client + " asked for the roof to close"),
    line(t(10), "move-started", client,
         "the roof is closing: the status read for the move said safe and the move went out"),
    line(t(10, 30), "move-stopped-short", session,
         "close stopped: the roof came to rest short of the limit; the roof was told to stop"),
    line(t(10, 30), "stop-sent", session, "the roof was told to stop"),
    line(t(10, 30), "roof-changed", session, "the roof's place changed to between"),
    line(t(9, -1), "safety-changed", session, "the controller's safety word changed to unsafe"),
    line(t(9), "move-asked", client, client + " asked for the roof to open"),
    line(t(9), "move-refused", client, "open refused: the controller reports the roof unsafe: " +
         "it said \"opened,unsafe,unknown\"; the roof was told to stop"),
    line(t(9), "stop-sent", session, "the roof was told to stop"),
    line(t(8), "safety-changed", session, "the controller's safety word changed to safe"),
    line(t(6), "link-lost", session, "the link to the controller on /dev/ttyUSB0 was lost: " +
         "read failed: Input/output error"),
    line(t(5), "link-regained", "yorl-alpaca",
         "linked again to the controller on /dev/ttyUSB0 after the link was lost"),
    line(t(5), "safety-changed", session, "the controller's safety word changed to safe"),
    line(t(5), "roof-changed", session, "the roof's place changed to between"),
    line(t(2), "stop-asked", client, client + " asked for the roof to stop"),
    line(t(2), "stop-sent", client, "the roof was told to stop"),
    line(t(2, -20), "stop-failed", session, "the stop pair could not be sent: write failed: " +
         "Input/output error; stop the roof by hand"),
  ].map(({ order: _, ...e }) => e);
}

// The guards' fields of a status, each case with what the page must say of them.
const guardCases = [
  { name: "all well",
    fields: { mount: { parked: true, problem: "" },
              weather: { sky: "safe", problem: "", notSafeSeconds: null, graceSeconds: 60 },
              watchdog: { seconds: 1800, quietSeconds: 720 },
              guard: { closingFor: "", closedFor: "", refusal: "", refusedCloses: 0,
                       heldOff: false } },
    mount: "parked, as the last move read it", weather: "safe",
    watchdog: "12 min of 30 since the last client request", line: "" },
  { name: "rain with the mount out of park",
    fields: { mount: { parked: false, problem: "" },
              weather: { sky: "unsafe", problem: "", notSafeSeconds: 40, graceSeconds: 60 },
              guard: { closingFor: "weather", closedFor: "", refusedCloses: 3, heldOff: false,
                       refusal: "the mount is not parked (it reads AtPark false): park it, " +
                                "then move the roof" } },
    mount: "not parked, as the last move read it: moves are refused",
    weather: "unsafe for 40 s of the 60 s grace", watchdog: null,
    line: "Closing the roof for the weather is refused, tried again each second (3 refused so " +
          "far): the mount is not parked (it reads AtPark false): park it, then move the roof" },
  { name: "nothing answers",
    fields: { mount: { parked: null, problem: "no answer within 2 s" },
              weather: { sky: "unreadable", problem: "no answer within 2 s",
                         notSafeSeconds: 75, graceSeconds: 60 },
              guard: { closingFor: "weather", closedFor: "", refusal: "", refusedCloses: 0,
                       heldOff: false } },
    mount: "unreachable at the last move: no answer within 2 s",
    weather: "unreadable for 75 s, past the 60 s grace: no answer within 2 s", watchdog: null,
    line: "The server is closing the roof for the weather." },
  { name: "the watchdog alone, after its close",
    fields: { watchdog: { seconds: 600, quietSeconds: 601 },
              guard: { closingFor: "", closedFor: "watchdog", refusal: "", refusedCloses: 0,
                       heldOff: false } },
    mount: null, weather: null, watchdog: "10 min of 10 since the last client request",
    line: "The server last closed the roof for the watchdog." },
  { name: "held off",
    fields: { weather: { sky: "unsafe", problem: "", notSafeSeconds: 300, graceSeconds: 60 },
              guard: { closingFor: "", closedFor: "weather", refusal: "", refusedCloses: 0,
                       heldOff: true } },
    mount: null, weather: "unsafe for 5 min, past the 60 s grace", watchdog: null,
    line: "The server holds off closing the roof: a stop came during its close, or its closes " +
          "kept ending short." },
];

function guardsShown(page) {
  return page.evaluate(() => {
    const text = (id) => document.getElementById(id).hidden ? null
        : document.getElementById(id).textContent;
    return { all: !document.getElementById("guards").hidden, mount: text("mount"),
             weather: text("weather"), watchdog: text("watchdog"),
             line: document.getElementById("guard-line").textContent };
  });
}

// Serves the page's own calls as the test says, and everything else from the server.
async function serveFromTest(page, answers) {
  await page.setRequestInterception(true);
  page.on("request", (request) => {
    const url = new URL(request.url());
    const made = answers[url.pathname];
    if (!made) {
      request.continue();
      return;
    }
    request.respond({ status: 200, contentType: "application/json", body: JSON.stringify(made(url)),
                      headers: { "Cache-Control": "no-store" } });
  });
}

// A picture of one part of the page for the documents.
async function keepPartPicture(page, selector, name) {
  if (!pictures) return;
  const phone = page.viewport();
  await page.setViewport({ ...phone, deviceScaleFactor: 1.5 });
  const clip = await page.$eval(selector, (e) => {
    const r = e.getBoundingClientRect();
    return { x: 0, y: r.top + scrollY - 8, width: document.documentElement.clientWidth,
             height: r.height + 16 };
  });
  fs.writeFileSync(path.join(pictures, name), await page.screenshot({ clip }));
  await page.setViewport(phone);
}

// The timeline drawn from a known day, in a time zone half an hour off UTC, and the guards'
// lines from statuses that carry their fields.
async function expectKnownDayDrawn(page, url) {
  let now = Date.now();
  const realStatus = await page.evaluate(async () =>
      (await fetch("/setup/v1/dome/0/status", { cache: "no-store" })).json());
  let guardFields = {};
  await serveFromTest(page, {
    // The call gives the events at or after the time asked for, as the server's does.
    "/setup/v1/dome/0/journal": (asked) => ({
      events: knownDay(now).filter((e) => e.utcMs >= Number(asked.searchParams.get("since"))),
      journalProblem: "" }),
    "/setup/v1/dome/0/status": () => ({ ...realStatus, ...guardFields }),
  });
  await page.emulateTimezone("Asia/Kolkata");
  now = Date.now();
  await page.goto(url, { waitUntil: "load" });
  await waitUntil(page, "the known day drawn",
                  () => document.querySelectorAll("#timeline-chart .mark").length > 0, 5000);
  const chart = await timelineOf(page);
  const h = 3600 * 1000;
  if (Math.abs(chart.end - now) > 5000) fail("the timeline does not end now: " + chart.end);
  if (chart.end - chart.start !== 24 * h) fail("the timeline is not a day long");

  const lanes = {
    roof: "none closed opening open closing between unknown between",
    safety: "none safe unsafe safe unknown safe",
    link: "none linked lost linked",
  };
  for (const [lane, states] of Object.entries(lanes)) {
    if (statesOf(chart.lanes[lane]) !== states) {
      fail("the " + lane + " lane reads " + statesOf(chart.lanes[lane]) + ", not " + states);
    }
  }
  // Each span stands where its times fall, the roof's opening a sliver wide enough to see.
  const roof = chart.lanes.roof;
  const at = (hoursAgo, seconds) => now - hoursAgo * h + (seconds || 0) * 1000;
  const expectSpan = (span, from, to) => {
    if (Math.abs(span.from - from) > 1 || Math.abs(span.to - to) > 1) {
      fail(span.state + " spans " + span.from + ".." + span.to + ", not " + from + ".." + to);
    }
    if (Math.abs(span.x - xAt(chart, from)) > 0.6) {
      fail(span.state + " is drawn at " + span.x + ", not at " + xAt(chart, from));
    }
  };
  expectSpan(roof[1], at(20), at(18));
  expectSpan(roof[3], at(18, 60), at(10));
  expectSpan(roof[5], at(10, 30), at(6));
  expectSpan(chart.lanes.link[2], at(6), at(5));
  expectSpan(chart.lanes.safety[2], at(9, -1), at(8));
  if (roof[2].width < 2) fail("the minute's opening is too thin to see: " + roof[2].width);

  // The refusal and the stops, each once, where they happened; the refusal's own stop is part of
  // its mark, and the two stops twenty seconds apart, too close to tap apart, are one mark that
  // shows the worse of them and tells both.
  const marks = chart.marks.map((m) => m.kind + "@" + Math.round((now - m.at) / 1000) + "x" +
                                       m.count).join(" ");
  const wanted = ["stop@" + (10 * 3600 - 30) + "x1", "refused@" + 9 * 3600 + "x1",
                  "stop-failed@" + 2 * 3600 + "x2"].join(" ");
  if (marks !== wanted) fail("the marks are " + marks + ", not " + wanted);
  for (const mark of chart.marks) {
    if (Math.abs(mark.x - xAt(chart, mark.at)) > 0.6) {
      fail("the " + mark.kind + " mark is drawn at " + mark.x + ", not " + xAt(chart, mark.at));
    }
  }
  if (!chart.marks[0].label.includes("move stopped short") ||
      !chart.marks[0].label.includes("came to rest short of the limit")) {
    fail("the short stop's mark does not say why: " + chart.marks[0].label);
  }
  if (!chart.marks[2].label.includes("stop sent") ||
      !chart.marks[2].label.includes("stop failed") ||
      !chart.marks[2].label.includes("stop the roof by hand")) {
    fail("the two close stops' mark does not tell both: " + chart.marks[2].label);
  }
  // A tap on a mark tells what happened.
  await page.$$eval("#timeline-chart .mark", (m) => m[1].dispatchEvent(new MouseEvent("click")));
  const detail = await textOf(page, "#timeline-detail");
  if (!detail.includes("refused") || !detail.includes("reports the roof unsafe")) {
    fail("the refusal's mark, tapped, tells " + detail);
  }

  // The hours are the viewer's own, on the hour in a zone half an hour off UTC, every three.
  if (chart.hours.length < 6) fail("too few hours marked: " + chart.hours.length);
  for (const hour of chart.hours) {
    const local = new Date(hour.at + 5.5 * h);
    if (hour.at % h !== h / 2 || local.getUTCMinutes() !== 0 || local.getUTCHours() % 3 !== 0 ||
        hour.text !== String(local.getUTCHours()).padStart(2, "0") + ":00") {
      fail("the hour " + hour.text + " is not a local hour at " + new Date(hour.at).toISOString());
    }
    if (Math.abs(hour.x - xAt(chart, hour.at)) > 0.6) fail("the hour " + hour.text + " is off");
  }
  if (chart.nowLabels.link !== "now: linked") fail("the link lane's now: " + chart.nowLabels.link);

  // The guards: hidden when the server has none, each line from its fields when it has.
  if ((await guardsShown(page)).all) fail("the guards are shown for a server without them");
  for (const wanted of guardCases) {
    guardFields = wanted.fields;
    await waitUntil(page, "the status of " + wanted.name + " shown",
                    (line) => document.getElementById("guard-line").textContent === line &&
                              !document.getElementById("guards").hidden, 3000, wanted.line);
    const got = await guardsShown(page);
    for (const key of ["mount", "weather", "watchdog"]) {
      if (got[key] !== wanted[key]) {
        fail(wanted.name + ": " + key + " reads " + JSON.stringify(got[key]) + ", not " +
             JSON.stringify(wanted[key]));
      }
    }
    if (wanted.name === "rain with the mount out of park") {
      await keepPartPicture(page, "#guards", "page-guards.png");
      await keepPartPicture(page, "#timeline", "page-timeline.png");
      // Night mode keeps every lane, mark and guard line in deep red on black.
      await page.click("#night");
      await expectRedOnly(page, "night mode, the known day and the guards",
                          [["#timeline-chart .s-between rect", 200],
                           ["#timeline-chart .s-open rect", 180],
                           ["#timeline-chart .mark .shape", 200], ["#guard-line", 200],
                           ["#weather", 200]]);
      await keepPartPicture(page, "#timeline", "page-timeline-night.png");
      await page.click("#night");
    }
  }
  await expectSelfContained(page, url);
}

const scenarios = {
  async "opens-then-stops"() {
    const url = await startServer(["--sim-travel", "4"]);
    const page = await openPage(url);

    // Until someone connects, the page says so, and only the stop stays (saying it cannot help).
    await waitFor(page, "disconnected", 10000);
    if ((await textOf(page, "#shutter")) !== "Not connected") fail("headline is not Not connected");
    await expectMovesBlocked(page, "Connect first", "before the link");
    if (!(await buttons(page)).stopText.includes("not connected")) fail("Stop hides the missing link");

    await page.click("#connect");
    await waitFor(page, "closed", 15000);
    await expectMovesAllowed(page, "on a closed, safe roof");
    if (!/^updated \d+ s ago$/.test(await textOf(page, "#age"))) fail("the values show no age");
    if ((await page.$eval("#drawing", (e) => e.dataset.roof)) !== "closed") fail("drawn not closed");

    // Open asks first, and nothing moves until the owner says yes.
    await page.click("#open");
    if (await page.$eval("#confirm", (e) => e.hidden)) fail("Open moved without asking");
    await sleep(1200);
    if ((await shown(page)) !== "closed") fail("the roof moved before the confirmation");
    await page.click("#confirm-yes");
    await waitFor(page, "opening", 5000);
    await expectMovesBlocked(page, "while the roof moves", "during the move");
    await waitUntil(page, "the move's time against its time-out",
                    () => /^Opening for \d+ s of the 120 s /.test(
                        document.querySelector("#progress-text").textContent) &&
                          !document.querySelector("#progress").hidden, 3000);
    if ((await page.$eval("#drawing", (e) => e.dataset.roof)) !== "opening") fail("drawn not opening");
    await keepPicture(page, "page-light.png");
    await page.emulateMediaFeatures([{ name: "prefers-color-scheme", value: "dark" }]);
    await keepPicture(page, "page-dark.png");
    await page.emulateMediaFeatures([]);
    await waitFor(page, "open", 30000);
    if ((await textOf(page, "#roof")) !== "open") fail("roof is not open");
    if ((await page.$eval("#drawing", (e) => e.dataset.roof)) !== "open") fail("drawn not open");
    if (!(await page.$eval("#progress", (e) => e.hidden))) fail("the progress outlives the move");
    await expectMovesAllowed(page, "on an open roof");

    // Stop mid-move asks nothing.
    await page.click("#close");
    await page.click("#confirm-yes");
    await waitFor(page, "closing", 5000);
    if ((await page.$eval("#drawing", (e) => e.dataset.roof)) !== "closing") fail("drawn not closing");
    await sleep(1000);
    await page.click("#stop");
    if (!(await page.$eval("#confirm", (e) => e.hidden))) fail("Stop asked for a confirmation");
    await waitFor(page, "stopped", 10000);
    await page.waitForFunction(() => document.querySelector("#roof").textContent === "between",
                               { timeout: 10000, polling: 100 });
    if ((await page.$eval("#drawing", (e) => e.dataset.roof)) !== "between") fail("drawn not between");
    // The reply from before the stop is not shown; the one read after it comes with the next poll.
    await waitUntil(page, "the reply read after the stop",
                    () => document.querySelector("#reply").textContent.includes(","), 10000);

    // The timeline drew the server's own journal: the opening, the open roof, the closing
    // stopped between the limits with its stop marked, over a link held throughout.
    await waitUntil(page, "the stop on the timeline",
                    () => document.querySelectorAll("#timeline-chart .mark").length > 0, 5000);
    const drawn = await timelineOf(page);
    if (!/^none closed opening open closing between$/.test(statesOf(drawn.lanes.roof))) {
      fail("the roof lane reads " + statesOf(drawn.lanes.roof));
    }
    if (statesOf(drawn.lanes.link) !== "none linked") fail("the link lane: " + statesOf(drawn.lanes.link));
    if (statesOf(drawn.lanes.safety) !== "none safe") fail("the safety lane: " + statesOf(drawn.lanes.safety));
    if (drawn.marks.map((m) => m.kind).join(" ") !== "stop") {
      fail("the marks are " + drawn.marks.map((m) => m.kind).join(" ") + ", not one stop");
    }
    if (!drawn.marks[0].label.includes("stop asked")) fail("the stop's mark: " + drawn.marks[0].label);

    // The reply wraps after its commas, never inside a word, on a phone and on a narrower one.
    for (const width of [390, 320]) {
      await page.setViewport({ width, height: 844, deviceScaleFactor: 2, isMobile: true,
                               hasTouch: true });
      const breaks = await lineBreaks(page, "#reply");
      if (breaks.bad.length) fail("at " + width + " px the reply breaks mid-word: " + breaks.bad);
      if (width === 320 && breaks.lines < 2) {
        fail("at 320 px the reply '" + breaks.text + "' did not wrap: nothing was tried");
      }
      await expectSelfContained(page, url);
    }
    await page.setViewport({ width: 390, height: 844, deviceScaleFactor: 2, isMobile: true,
                             hasTouch: true });
    await expectKnownDayDrawn(page, url);
  },

  async night() {
    const url = await startServer(["--sim-travel", "60", "--move-timeout", "8"]);
    const page = await openPage(url + "?night=1");
    const mode = () => page.evaluate(() => document.documentElement.dataset.mode || "");
    if ((await mode()) !== "night") fail("/?night=1 did not open in night mode");
    if ((await page.$eval("#night", (e) => e.getAttribute("aria-pressed"))) !== "true") {
      fail("the night switch does not say it is on");
    }
    await page.click("#connect");
    await waitFor(page, "closed", 15000);
    await expectRedOnly(page, "night mode on a closed roof", [["#stop", 150]]);

    // Moving: the progress, the arrow and the red Stop block.
    await page.click("#open");
    await page.click("#confirm-yes");
    await waitFor(page, "opening", 5000);
    await waitUntil(page, "the move's progress",
                    () => !document.querySelector("#progress").hidden &&
                          parseFloat(document.querySelector("#progress-fill").style.width) >= 10,
                    4000);
    await waitUntil(page, "the opening on the timeline",
                    () => document.querySelector("#timeline-chart .s-opening") !== null, 4000);
    await expectRedOnly(page, "night mode, roof moving",
                        [["#stop", 150], ["#progress-fill", 200], ["#arrow-open", 200],
                         ["#timeline-chart .s-opening rect", 200], ["#timeline-chart .s-closed", 70]]);
    if ((await shown(page)) !== "opening") fail("the move ended before its picture was taken");
    await keepPicture(page, "page-night.png");

    // The time-out ends the move short: the problem and the stopped roof in warning red.
    await waitUntil(page, "a problem shown",
                    () => document.querySelector("#problem").textContent !== "", 15000);
    await waitFor(page, "stopped", 5000);
    await waitUntil(page, "the roof drawn between its limits",
                    () => document.querySelector("#drawing").dataset.roof === "between", 5000);
    await waitUntil(page, "the time-out's stop on the timeline",
                    () => document.querySelector("#timeline-chart .mark") !== null, 5000);
    await page.$eval("#timeline-chart .mark", (m) => m.dispatchEvent(new MouseEvent("click")));
    await expectRedOnly(page, "night mode, problem shown",
                        [["#stop", 150], ["#problem", 200], ["#between-mark", 200],
                         ["#timeline-chart .mark .shape", 200], ["#timeline-detail", 150]]);

    // One touch turns it off and on, and the device remembers the choice.
    await page.click("#night");
    if ((await mode()) !== "") fail("one touch did not leave night mode");
    await page.goto(url, { waitUntil: "load" });
    if ((await mode()) !== "") fail("night mode came back though it was turned off");
    await page.click("#night");
    if ((await mode()) !== "night") fail("one touch did not choose night mode");
    await page.goto(url, { waitUntil: "load" });
    if ((await mode()) !== "night") fail("night mode was not remembered on this device");
    await page.click("#night");

    // Otherwise the page follows the device, light or dark, with text that reads in each.
    for (const scheme of ["light", "dark"]) {
      await page.emulateMediaFeatures([{ name: "prefers-color-scheme", value: scheme }]);
      const look = await page.evaluate(() => {
        const rgb = (e, what) => getComputedStyle(e)[what].match(/\d+/g).slice(0, 3).map(Number);
        const luminance = ([r, g, b]) => {
          const lin = (c) => (c /= 255) <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
          return 0.2126 * lin(r) + 0.7152 * lin(g) + 0.0722 * lin(b);
        };
        const contrast = (a, b) => {
          const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x);
          return (hi + 0.05) / (lo + 0.05);
        };
        const bg = rgb(document.body, "backgroundColor");
        const parts = ["#roof", "#age", "#port-note", "#shutter", "#problem", "#open"];
        const worst = parts.map((s) => [s, contrast(rgb(document.querySelector(s), "color"),
                                                     s === "#open" ? rgb(document.querySelector(s),
                                                                         "backgroundColor")
                                                                   : bg)])
                           .sort((a, b) => a[1] - b[1])[0];
        const stop = document.querySelector("#stop");
        return { bg, worst, stop: contrast(rgb(stop, "color"), rgb(stop, "backgroundColor")) };
      });
      const dark = look.bg.reduce((a, b) => a + b) < 3 * 128;
      if (dark !== (scheme === "dark")) fail("the page is not " + scheme + " on a " + scheme + " device");
      if (look.worst[1] < 4.5) fail(scheme + ": " + look.worst[0] + " has contrast " + look.worst[1]);
      if (look.stop < 4.5) fail(scheme + ": Stop's text has contrast " + look.stop);
    }
    await expectSelfContained(page, url);
  },

  async stale() {
    const url = await startServer(["--sim-travel", "4", "--sim-arg=--unsafe", "--connect",
                                   "--watchdog", "3600"]);
    const page = await openPage(url);
    // The server holds the link by itself: the page shows the roof, and says, small, that no
    // dome client connected; Stop reaches the roof all the same.
    await waitFor(page, "closed", 15000);
    if ((await textOf(page, "#shutter")) !== "Closed") fail("the held roof's headline is not Closed");
    if (!(await textOf(page, "#client-note")).includes("no dome client is connected")) {
      fail("the page does not say that no dome client connected: " +
           (await textOf(page, "#client-note")));
    }
    await expectMovesBlocked(page, "Connect first", "with no dome client connected");
    // The server's own status carries the watchdog and no other guard.
    const guards = await guardsShown(page);
    if (!guards.all || guards.mount !== null || guards.weather !== null ||
        !/^\d+ s of 3600 s since the last client request$/.test(guards.watchdog || "")) {
      fail("the watchdog alone is not shown as set: " + JSON.stringify(guards));
    }
    const held = await buttons(page);
    if (held.unreachable || held.stopText !== "Stop") fail("Stop reads as unreachable: " + held.stopText);
    await page.click("#stop");
    await waitUntil(page, "the page's stop answered",
                    () => document.querySelector("#message").textContent === "Stop sent.", 5000);
    await page.click("#connect");
    await waitUntil(page, "the dome connected",
                    () => document.querySelector("#link").textContent === "connected", 15000);
    await waitFor(page, "closed", 15000);
    await page.waitForFunction(() => document.querySelector("#safety").textContent === "unsafe",
                               { timeout: 10000, polling: 100 });
    await expectMovesBlocked(page, "unsafe", "on an unsafe roof");
    if ((await page.$eval("#drawing", (e) => e.dataset.unsafe)) !== "true") fail("not drawn unsafe");
    await page.click("#night");
    await expectRedOnly(page, "night mode, roof unsafe", [["#stop", 150], ["#unsafe-mark", 200]]);
    await page.click("#night");

    // A server that stops answering, as a hung machine or a lost network would: the page's
    // questions go unanswered, and the last answer it had still says connected.
    server.kill("SIGSTOP");
    await waitFor(page, "stale", 8000);
    if ((await textOf(page, "#link")) !== "connected") fail("the last word from the server is lost");
    if ((await page.$eval("#drawing", (e) => e.dataset.roof)) !== "closed") {
      fail("the drawing lost the roof's last known place");
    }
    const look = await page.evaluate(() => {
      const probe = document.createElement("span");
      probe.style.color = "var(--stale)";
      document.body.append(probe);
      const greyed = getComputedStyle(probe).color;
      probe.remove();
      const values = [...document.querySelectorAll("dd")];
      return {
        greyed,
        colours: values.map((e) => getComputedStyle(e).color),
        marks: values.map((e) => getComputedStyle(e, "::after").content),
        drawing: getComputedStyle(document.querySelector("#drawing")).filter,
        age: document.querySelector("#age").textContent,
      };
    });
    if (look.colours.some((c) => c !== look.greyed)) {
      fail("stale values are not greyed: " + look.colours.join(", ") + " against " + look.greyed);
    }
    if (look.marks.some((m) => !m.includes("stale"))) fail("stale values unmarked: " + look.marks);
    if (look.drawing === "none") fail("the drawing of the roof is not greyed when stale");
    const age = /^stale: last heard from the server (\d+) s ago$/.exec(look.age);
    if (!age) fail("the age does not say the values are stale: " + look.age);
    await waitUntil(page, "the age growing", (then) => {
      const now = /(\d+) s ago/.exec(document.querySelector("#age").textContent);
      return now && Number(now[1]) > then;
    }, 3000, Number(age[1]));
    await expectMovesBlocked(page, "does not answer", "with the server gone");
    const b = await buttons(page);
    if (!b.unreachable || !b.stopText.includes("cannot reach the roof")) {
      fail("Stop does not say it cannot reach the roof: " + b.stopText);
    }
    const stopLook = await page.$eval("#stop", (e) => getComputedStyle(e).backgroundColor);
    const pageLook = await page.evaluate(() => getComputedStyle(document.body).backgroundColor);
    if (stopLook !== pageLook) fail("Stop still looks like a working red block: " + stopLook);
    await keepPicture(page, "page-stale.png");
    await page.click("#stop");
    await waitUntil(page, "the failed stop told",
                    () => document.querySelector("#message").textContent.includes("by hand"), 5000);
  },
};

async function main() {
  const scenario = scenarios[scenarioName];
  if (!scenario) fail("no scenario " + scenarioName + "; there are " + Object.keys(scenarios));
  await scenario();
}

main()
  .then(() => { console.log("1 passed, 0 failed"); process.exitCode = 0; })
  .catch((error) => { console.error(String(error.stack || error)); process.exitCode = 1; })
  .finally(async () => {
    if (browser) await browser.close().catch(() => {});
    await stopServer().catch(() => {});
    fs.rmSync(folder, { recursive: true, force: true });
  });
