// The status page in a real browser, on a phone's screen: Open asks first, then shows the roof
// opening and open; Stop, which asks nothing, leaves it stopped between the limits.
//   node page-test.js YORL_ALPACA CHROMIUM SCREENSHOT
"use strict";
const { spawn } = require("node:child_process");
const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");
const puppeteer = require("puppeteer-core");

const [alpaca, chromium, screenshot] = process.argv.slice(2);
const folder = fs.mkdtempSync(path.join(os.tmpdir(), "yorl-alpaca-page-"));
let server = null;
let browser = null;

function fail(message) {
  throw new Error(message);
}

// Starts the server on the built-in simulator and resolves with the page's address.
function startServer() {
  server = spawn(alpaca, ["--sim", "--sim-travel", "4", "--listen", "127.0.0.1:0",
                          "--no-discovery", "--settings", path.join(folder, "alpaca.ini")],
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

async function main() {
  const url = await startServer();
  const args = ["--disable-gpu", "--no-first-run", "--disable-dev-shm-usage"];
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

  const shown = () => page.$eval("#shutter", (e) => e.dataset.state);
  const waitFor = async (state, ms) => {
    try {
      await page.waitForFunction((s) => document.querySelector("#shutter").dataset.state === s,
                                 { timeout: ms, polling: 50 }, state);
    } catch (e) {
      fail("the page did not show " + state + " within " + ms + " ms; it shows " +
           (await shown()) + ", message: " + (await page.$eval("#message", (m) => m.textContent)));
    }
  };

  await page.click("#connect");
  await waitFor("closed", 15000);

  // Open asks first, and nothing moves until the owner says yes.
  await page.click("#open");
  if (await page.$eval("#confirm", (e) => e.hidden)) fail("Open moved without asking");
  await new Promise((r) => setTimeout(r, 1200));
  if ((await shown()) !== "closed") fail("the roof moved before the confirmation");
  await page.click("#confirm-yes");
  await waitFor("opening", 5000);
  await waitFor("open", 30000);
  if ((await page.$eval("#roof", (e) => e.textContent)) !== "open") fail("roof is not open");

  // Stop mid-move asks nothing.
  await page.click("#close");
  await page.click("#confirm-yes");
  await waitFor("closing", 5000);
  await new Promise((r) => setTimeout(r, 1000));
  await page.click("#stop");
  if (!(await page.$eval("#confirm", (e) => e.hidden))) fail("Stop asked for a confirmation");
  await waitFor("stopped", 10000);
  await page.waitForFunction(() => document.querySelector("#roof").textContent === "between",
                             { timeout: 10000, polling: 100 });

  // It fits a phone's screen and asked nothing of anywhere but the server.
  const width = await page.evaluate(() => [document.documentElement.scrollWidth, innerWidth]);
  if (width[0] > width[1]) fail("the page is wider than the screen: " + width.join(" > "));
  const origin = new URL(url).origin;
  const foreign = requests.filter((r) => new URL(r).origin !== origin);
  if (foreign.length) fail("the page reached beyond its server: " + foreign.join(", "));
  if (screenshot) await page.screenshot({ path: screenshot, fullPage: true });
}

main()
  .then(() => { console.log("1 passed, 0 failed"); process.exitCode = 0; })
  .catch((error) => { console.error(String(error.stack || error)); process.exitCode = 1; })
  .finally(async () => {
    if (browser) await browser.close().catch(() => {});
    if (server && server.exitCode === null) {
      server.kill("SIGTERM");
      await new Promise((r) => server.once("exit", r));
    }
    fs.rmSync(folder, { recursive: true, force: true });
  });
