// Night mode is red on black to the last pixel, with the roof moving and with a problem shown,
// the timeline and its marks included, is chosen with one touch and remembered; light and dark
// follow the device, each readable.
"use strict";
const { fail, startServer, openPage, shown, waitFor, waitUntil, expectSelfContained,
        keepPicture } = require("../rig");
const { expectRedOnly } = require("../pixels");

module.exports = async function night() {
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
};
