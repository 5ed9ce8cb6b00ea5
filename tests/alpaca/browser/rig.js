// The rig of the page's browser tests: the server on its simulator, Chromium on a phone's screen,
// the waits, the looks at the buttons and the pictures for the documents. One server and one
// browser a run, both ended by finish().
"use strict";
const { spawn } = require("node:child_process");
const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");
const puppeteer = require("puppeteer-core");

let alpaca = null;
let chromium = null;
let pictures = null;
let folder = null;
let server = null;
let browser = null;

// The programs to run and the folder the pictures go to (none: no pictures are kept).
function begin(options) {
  ({ alpaca, chromium, pictures } = options);
  folder = fs.mkdtempSync(path.join(os.tmpdir(), "yorl-alpaca-page-"));
}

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

// A server that stops answering, as a hung machine or a lost network would.
function freezeServer() {
  server.kill("SIGSTOP");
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

// A picture of the whole page for the documents, at a scale that keeps the file small.
async function keepPicture(page, name) {
  if (!pictures) return;
  const phone = page.viewport();
  await page.setViewport({ ...phone, deviceScaleFactor: 1.5 });
  fs.writeFileSync(path.join(pictures, name), await page.screenshot({ fullPage: true }));
  await page.setViewport(phone);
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

async function finish() {
  if (browser) await browser.close().catch(() => {});
  await stopServer().catch(() => {});
  if (folder) fs.rmSync(folder, { recursive: true, force: true });
}

module.exports = {
  begin, finish, fail, sleep, startServer, freezeServer, openPage, textOf, shown, waitFor,
  waitUntil, buttons, expectMovesBlocked, expectMovesAllowed, expectSelfContained, keepPicture,
  keepPartPicture, serveFromTest,
};
