// A server that holds the link by itself (--connect) shows the roof and its watchdog, and takes
// the page's Stop though no dome client connected; with the server gone every value is greyed and
// marked stale with its age, and Stop says it cannot reach the roof.
"use strict";
const { fail, startServer, freezeServer, openPage, textOf, waitFor, waitUntil, buttons,
        expectMovesBlocked, keepPicture } = require("../rig");
const { expectRedOnly } = require("../pixels");
const { guardsShown } = require("../guards");

module.exports = async function stale() {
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
  freezeServer();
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
};
