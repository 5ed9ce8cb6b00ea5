// Open asks first, then shows the roof opening and open; Stop, which asks nothing, leaves it
// stopped between the limits; the buttons that cannot help are disabled, and a move shows its time
// against the time-out; the timeline draws the server's journal of it, and a known day (in a time
// zone half an hour off UTC) with every span, mark and hour where it belongs; the guards' lines
// read from statuses that carry their fields.
"use strict";
const { fail, sleep, startServer, openPage, textOf, shown, waitFor, waitUntil, buttons,
        expectMovesBlocked, expectMovesAllowed, expectSelfContained,
        keepPicture } = require("../rig");
const { timelineOf, statesOf, expectKnownDayDrawn } = require("../known-day");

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

module.exports = async function opensThenStops() {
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
};
