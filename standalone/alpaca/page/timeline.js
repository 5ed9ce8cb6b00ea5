// The last 24 hours drawn from the journal: a lane each for the roof, its safety input and the
// link, and a mark for each refusal and stop.
// The timeline: each lane's states from the journal's events, replayed in order. A lane knows
// nothing before the first event that tells its state ("none").
const timelineLanes = [
  { name: "roof", title: "Roof" },
  { name: "safety", title: "Roof may move" },
  { name: "link", title: "Link" },
];
const stateWords = { none: "no record", unknown: "not known", unlinked: "not linked",
                     lost: "link lost", linked: "linked", between: "between" };
const movingStates = ["opening", "closing", "moving"];
// States drawn however briefly they held.
const alarmStates = movingStates.concat(["between", "unsafe", "lost"]);
// A lane with more spans than this is a busy day, drawn at the chart's own resolution.
const busyLaneSpans = 400;
// Marks closer than this, in the chart's units, are one mark.
const markSpacing = 6;
// What a stop was sent for: the event just before it.
const stopCauses = ["stop-asked", "move-stopped-short", "move-timed-out", "unsafe-during-move",
                    "poll-failed", "link-ended", "link-made", "link-regained", "move-refused"];
const causeWithinMs = 3000;

function lastWord(text) {
  const found = /([a-z]+)[^a-z]*$/.exec(text || "");
  return found ? found[1] : "";
}

function replayJournal(events) {
  const lanes = { roof: [], safety: [], link: [] };
  const held = { roof: "none", safety: "none", link: "none" };
  const marks = [];
  const set = (lane, at, state) => {
    if (held[lane] === state) return;
    held[lane] = state;
    lanes[lane].push({ at, state });
  };
  const unread = (at) => { set("roof", at, "unknown"); set("safety", at, "unknown"); };
  let cause = null;
  for (const e of events) {
    const at = e.utcMs;
    switch (e.event) {
      case "link-made": case "link-regained":
        set("link", at, "linked");
        break;
      case "link-lost":
        set("link", at, "lost");
        unread(at);
        break;
      case "link-ended":
        set("link", at, "unlinked");
        unread(at);
        break;
      case "link-failed":
        if (held.link !== "lost") set("link", at, "unlinked");
        break;
      case "roof-changed": {
        let word = lastWord(e.detail);
        // A roof that starts to move by itself goes the way its last limit allows.
        if (word === "moving") {
          word = held.roof === "closed" ? "opening" : held.roof === "open" ? "closing"
              : movingStates.includes(held.roof) ? held.roof : "moving";
        }
        set("roof", at, word);
        break;
      }
      case "safety-changed":
        set("safety", at, lastWord(e.detail) === "safe" ? "safe" : "unsafe");
        break;
      case "move-started": {
        const way = /\b(opening|closing)\b/.exec(e.detail);
        set("roof", at, way ? way[1] : "moving");
        break;
      }
      case "move-reached":
        set("roof", at, lastWord(e.detail) === "open" ? "open" : "closed");
        break;
      case "unsafe-during-move":
        set("safety", at, "unsafe");
        if (movingStates.includes(held.roof)) set("roof", at, "between");
        break;
      case "move-stopped-short": case "move-timed-out":
        if (movingStates.includes(held.roof)) set("roof", at, "between");
        break;
      case "move-refused": case "guard-close-refused":
        marks.push({ at, kind: "refused", event: e });
        break;
      case "stop-sent": case "stop-failed": {
        const why = cause && at - cause.utcMs <= causeWithinMs ? cause : null;
        // A refused start is always followed by the stop: its mark tells both.
        if (why && why.event === "move-refused" && e.event === "stop-sent") break;
        marks.push({ at, kind: e.event === "stop-failed" ? "stop-failed" : "stop", event: e,
                     cause: why });
        if (movingStates.includes(held.roof)) set("roof", at, "between");
        break;
      }
    }
    if (stopCauses.includes(e.event)) cause = e;
  }
  return { lanes, marks };
}

// The drawing's own namespace: the page names no address beyond its server.
const svgNs = $("drawing").namespaceURI;
function svg(name, attributes, text) {
  const element = document.createElementNS(svgNs, name);
  for (const [key, value] of Object.entries(attributes || {})) element.setAttribute(key, value);
  if (text !== undefined) element.textContent = text;
  return element;
}

let chosenMark = "";

function markText(mark) {
  const e = mark.event;
  const what = mark.kind === "refused" ? "refused" : mark.kind === "stop" ? "stop sent"
      : "stop failed";
  const why = mark.cause ? mark.cause.event.replace(/-/g, " ") + " (" + mark.cause.who + "): " +
      mark.cause.detail + "; " : "";
  return clockText(e.utcMs) + " " + what + " \u2014 " + why + e.who + ": " + e.detail;
}

function chooseMark(mark, element, text) {
  chosenMark = mark.event.utcMs + " " + mark.kind;
  for (const other of $("timeline-chart").querySelectorAll(".mark")) {
    other.setAttribute("aria-pressed", String(other === element));
  }
  setText($("timeline-detail"), text);
}

function presentState(lane, s) {
  if (!s) return "";
  if (lane === "link") return s.linked ? "linked" : "not linked";
  if (!s.linked) return "not known";
  if (lane === "safety") return s.safety === "unknown" ? "not known" : s.safety;
  const roof = roofDrawn(s);
  return roof === "unknown" ? "not known" : roof;
}

function nowText(lane) {
  const now = presentState(lane, status);
  return now ? "now: " + now : "";
}

// The present comes with every status, between the journal's redraws.
function showTimelineNow() {
  for (const label of $("timeline-chart").querySelectorAll(".lane")) {
    const now = label.querySelector(".lane-now");
    if (now) setText(now, nowText(label.dataset.lane));
  }
}

function drawTimeline() {
  const chart = $("timeline-chart");
  const end = Date.now();
  const start = end - dayMs;
  // "now" keeps room at the right for a mark drawn there.
  const x0 = 6, x1 = 388;
  const xOf = (t) => x0 + (Math.min(Math.max(t, start), end) - start) / dayMs * (x1 - x0);
  const { lanes, marks } = replayJournal(journalEvents);
  chart.dataset.startMs = String(start);
  chart.dataset.endMs = String(end);
  chart.dataset.x0 = String(x0);
  chart.dataset.x1 = String(x1);
  const parts = [];

  const defs = svg("defs");
  for (const kind of ["moving", "lost"]) {
    const pattern = svg("pattern", { id: "tl-stripes-" + kind, width: 8, height: 8,
                                     patternUnits: "userSpaceOnUse",
                                     patternTransform: "rotate(45)" });
    pattern.append(svg("rect", { class: "stripe-ground", width: 8, height: 8 }),
                   svg("rect", { class: "stripe-" + kind, width: 5, height: 8 }));
    defs.append(pattern);
  }
  parts.push(defs);

  // The hours of the viewer's own clock.
  const hours = svg("g", { class: "hours" });
  const first = new Date(start);
  first.setMinutes(0, 0, 0);
  for (let t = first.getTime() + 3600000; t < end; t += 3600000) {
    const local = new Date(t);
    // A clock put back or forward keeps its hours on the hour.
    if (local.getMinutes() !== 0) {
      local.setMinutes(0, 0, 0);
      t = local.getTime();
      if (t <= start) continue;
    }
    const x = xOf(t);
    hours.append(svg("line", { class: "hour", x1: x, x2: x, y1: 16, y2: 178 }));
    if (local.getHours() % 3 === 0 && x > x0 + 14 && x < x1 - 46) {
      hours.append(svg("text", { class: "tick-label", x, y: 192, "data-utc-ms": t },
                       String(local.getHours()).padStart(2, "0") + ":00"));
    }
  }
  parts.push(hours);

  timelineLanes.forEach((lane, i) => {
    const top = i * 48;
    const group = svg("g", { class: "lane", "data-lane": lane.name });
    group.append(svg("text", { class: "lane-title", x: x0, y: top + 13 }, lane.title));
    group.append(svg("text", { class: "lane-now", x: x1, y: top + 13 }, nowText(lane.name)));
    const spans = [{ at: -Infinity, state: "none" }].concat(lanes[lane.name]);
    // A busy day (a link that came and went all night) has more spans than pixels: the calm
    // ones too thin to see are drawn as part of the span before them, so that the page stays
    // quick on a phone; a move, an unsafe word or a lost link is always drawn.
    const busy = spans.length > busyLaneSpans;
    const drawnSpans = [];
    spans.forEach((span, k) => {
      const from = Math.max(span.at, start);
      const to = k + 1 < spans.length ? Math.min(spans[k + 1].at, end) : end;
      if (to <= from) return;
      const last = drawnSpans[drawnSpans.length - 1];
      const thin = xOf(to) - xOf(from) < 1 && !alarmStates.includes(span.state);
      if (last && (last.state === span.state || (busy && thin))) {
        last.to = to;
        return;
      }
      drawnSpans.push({ state: span.state, from, to });
    });
    for (const span of drawnSpans) {
      const left = xOf(span.from);
      // A move of a minute is a sliver of a day: it is drawn wide enough to see.
      const width = Math.max(xOf(span.to) - left, movingStates.includes(span.state) ? 2.5 : 0.5);
      const seg = svg("g", { class: "seg s-" + span.state, "data-state": span.state,
                             "data-from-ms": span.from, "data-to-ms": span.to });
      seg.append(svg("rect", { x: left, y: top + 18, width, height: 22, rx: 2 }));
      const word = stateWords[span.state] || span.state;
      if (width > word.length * 6.5 + 6) {
        seg.append(svg("text", { x: left + width / 2, y: top + 33 }, word));
      }
      group.append(seg);
    }
    parts.push(group);
  });

  // Marks closer than a finger's width are one mark that tells them all.
  const groups = [];
  for (const mark of marks) {
    if (mark.at < start) continue;
    const last = groups[groups.length - 1];
    if (last && xOf(mark.at) - xOf(last[0].at) < markSpacing) last.push(mark);
    else groups.push([mark]);
  }
  const markRow = svg("g", { class: "marks" });
  for (const group of groups) {
    const mark = group[0];
    const x = xOf(mark.at);
    const key = mark.event.utcMs + " " + mark.kind;
    const kinds = new Set(group.map((m) => m.kind));
    const kind = kinds.has("stop-failed") ? "stop-failed" : kinds.size === 1 ? mark.kind
        : "several";
    const text = group.map(markText).join("\n");
    const g = svg("g", { class: "mark", "data-kind": kind, "data-utc-ms": mark.at,
                         "data-count": group.length, tabindex: 0, role: "button",
                         "aria-pressed": String(key === chosenMark), "aria-label": text });
    g.append(svg("title", {}, text));
    g.append(svg("rect", { class: "hit", x: x - 11, y: 144, width: 22, height: 28 }));
    const shape = kind === "refused"
        ? svg("polygon", { class: "shape",
                           points: [x - 7, 150, x + 7, 150, x, 163].join(" ") })
        : svg("polygon", { class: "shape", points: [
            [x - 3, 150], [x + 3, 150], [x + 7, 154], [x + 7, 160], [x + 3, 164], [x - 3, 164],
            [x - 7, 160], [x - 7, 154]].map((p) => p.join(",")).join(" ") });
    g.append(shape);
    g.addEventListener("click", () => chooseMark(mark, g, text));
    g.addEventListener("keydown", (event) => {
      if (event.key === "Enter" || event.key === " ") {
        event.preventDefault();
        chooseMark(mark, g, text);
      }
    });
    markRow.append(g);
  }
  parts.push(markRow);
  parts.push(svg("line", { class: "now-line", x1: x1, x2: x1, y1: 16, y2: 180 }));
  parts.push(svg("text", { class: "now-label", x: x1, y: 192 }, "now"));
  chart.replaceChildren(...parts);
}
