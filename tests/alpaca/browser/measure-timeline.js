// How long the status page takes to redraw its timeline over a full journal (the 4096 events the
// server keeps, a state change every 21 s: a link that came and went all day), in Chromium with
// the CPU slowed four times, as a phone's is. Prints the median and the worst of 20 redraws.
//   node measure-timeline.js YORL_ALPACA CHROMIUM
"use strict";
const { spawn } = require("node:child_process");
const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");
const puppeteer = require("puppeteer-core");

const [alpaca, chromium] = process.argv.slice(2);
const folder = fs.mkdtempSync(path.join(os.tmpdir(), "yorl-timeline-"));

async function main() {
  const server = spawn(alpaca, ["--sim", "--listen", "127.0.0.1:0", "--no-discovery",
                                "--settings", path.join(folder, "alpaca.ini")],
                       { env: { ...process.env, XDG_CONFIG_HOME: folder } });
  const url = await new Promise((resolve) => server.stdout.on("data", (chunk) => {
    const found = /http:\/\/127\.0\.0\.1:\d+\//.exec(String(chunk));
    if (found) resolve(found[0]);
  }));
  const args = ["--disable-gpu", "--no-first-run"];
  if (process.getuid && process.getuid() === 0) args.push("--no-sandbox");
  const browser = await puppeteer.launch({ executablePath: chromium, headless: true, args,
                                           userDataDir: path.join(folder, "chromium") });
  try {
    const page = await browser.newPage();
    await page.setViewport({ width: 390, height: 844, deviceScaleFactor: 2, isMobile: true });
    await page.goto(url, { waitUntil: "load" });
    const cdp = await page.createCDPSession();
    await cdp.send("Emulation.setCPUThrottlingRate", { rate: 4 });
    const figures = await page.evaluate(() => {
      const day = [["move-started", "the roof is opening: the move went out"],
                   ["move-reached", "the roof is open"],
                   ["stop-sent", "the roof was told to stop"],
                   ["move-refused", "open refused: the controller reports the roof unsafe"],
                   ["safety-changed", "the controller's safety word changed to unsafe"],
                   ["roof-changed", "the roof's place changed to between"],
                   ["link-lost", "the link to the controller was lost"],
                   ["link-regained", "linked again to the controller"],
                   ["safety-changed", "the controller's safety word changed to safe"]];
      const now = Date.now();
      // The page's own journal, as its calls fill it.
      journalEvents = [];
      for (let i = 0; i < 4096; i++) {
        const [event, detail] = day[i % day.length];
        journalEvents.push({ utcMs: now - 86400000 + i * 21000, event, who: "session", detail,
                             sent: [], reply: "" });
      }
      const times = [];
      for (let i = 0; i < 20; i++) {
        const begun = performance.now();
        drawTimeline();
        document.body.getBoundingClientRect();
        times.push(performance.now() - begun);
      }
      times.sort((a, b) => a - b);
      return { medianMs: Math.round(times[10]), worstMs: Math.round(times[19]),
               svgElements: document.querySelectorAll("#timeline-chart *").length,
               marks: document.querySelectorAll("#timeline-chart .mark").length };
    });
    console.log(JSON.stringify(figures));
  } finally {
    await browser.close();
    const ended = new Promise((r) => server.once("exit", r));
    server.kill("SIGTERM");
    await ended;
    fs.rmSync(folder, { recursive: true, force: true });
  }
}

main().catch((error) => { console.error(String(error.stack || error)); process.exitCode = 1; });
