// The timeline drawn from a known day of the journal, served by the test in place of the
// server's, and the guards' lines from statuses that carry their fields.
"use strict";
const { fail, textOf, waitUntil, keepPartPicture, serveFromTest,
        expectSelfContained } = require("./rig");
const { expectRedOnly } = require("./pixels");
const { guardCases, guardsShown } = require("./guards");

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

module.exports = { timelineOf, statesOf, expectKnownDayDrawn };
