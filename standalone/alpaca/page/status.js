// The page's script comes in parts that the build puts one after another into the one script
// element of StatusPage.html, so that a name made in one part is known in every other. This
// part reads the roof's status from the server and shows it: the headline, the drawing, the
// values and how old they are.
"use strict";
const $ = (id) => document.getElementById(id);
const api = "/api/v1/dome/0/";
const pollMs = 500;
// A status older than this, or a poll that failed, is no longer the roof's.
const staleAfterMs = 2500;
const headline = { open: "Open", closed: "Closed", opening: "Opening\u2026",
                   closing: "Closing\u2026", stopped: "Stopped", error: "Error",
                   unknown: "Unknown", disconnected: "Not connected",
                   waiting: "Waiting for the server\u2026", stale: "No answer" };
const drawn = { open: "open", closed: "closed", opening: "opening, rolling off the building",
                closing: "closing, rolling over the building",
                between: "stopped between its limits", unknown: "not known" };
let status = null;
let heardAt = 0;      // when the page last heard from the server, by its own clock
let pollFailed = false;
let pending = null;
let portEdited = false;
let transaction = 0;

function say(text) { $("message").textContent = text; }

function setText(element, text) {
  if (element.textContent !== text) element.textContent = text;
}

// Long controller replies wrap after their commas rather than mid-word.
function setWrapped(element, text) {
  if (element.dataset.text === text) return;
  element.dataset.text = text;
  element.replaceChildren();
  const parts = text.split(",");
  parts.forEach((part, i) => {
    const last = i === parts.length - 1;
    element.append(last ? part : part + ",");
    if (!last) element.append(document.createElement("wbr"));
  });
}

function isStale() {
  return heardAt !== 0 && (pollFailed || Date.now() - heardAt > staleAfterMs);
}

function moving(s) {
  return s.slewing || s.shutter === "opening" || s.shutter === "closing";
}

// The roof as the owner sees it, whether a dome client connected or the server holds the link by
// itself: a roof resting between its limits is stopped.
function shutterState(s) {
  if (!s.linked) return "disconnected";
  if (s.shutter === "error") return s.motion === "stopped" ? "stopped" : "error";
  return s.shutter;
}

// Where the drawing puts the roof: a move shows its direction as soon as the server reads it,
// before the controller's words say moving.
function roofDrawn(s) {
  if (!s.linked) return "unknown";
  if (["opening", "closing", "open", "closed"].includes(s.shutter)) return s.shutter;
  if (s.roof === "between" || (s.motion === "stopped" && s.roof !== "unknown")) return "between";
  return "unknown";
}

// Why Open and Close cannot help now, or "" when they can.
function moveBlocked(s, stale) {
  if (!s) return "Open and Close wait for the server to answer.";
  if (stale) return "Open and Close wait: the server does not answer.";
  if (!s.connected) return "Connect first to open or close the roof.";
  if (moving(s)) return "Open and Close wait while the roof moves; Stop ends the move.";
  if (s.safety === "unsafe") {
    return "The controller reports the roof unsafe: Open and Close wait until it says safe.";
  }
  return "";
}

function ageText(ms) {
  const seconds = Math.floor(ms / 1000);
  if (seconds < 60) return seconds + " s ago";
  const minutes = Math.floor(seconds / 60);
  if (minutes < 60) return minutes + " min ago";
  return Math.floor(minutes / 60) + " h ago";
}

function showProgress(s, stale) {
  const running = s && s.linked && typeof s.moveSeconds === "number";
  $("progress").hidden = !running;
  if (!running) return;
  // Between polls the move's time runs on by the page's clock, unless the server went quiet.
  const seconds = s.moveSeconds + (stale ? 0 : (Date.now() - heardAt) / 1000);
  const limit = s.moveTimeoutSeconds > 0 ? s.moveTimeoutSeconds : 0;
  const share = limit ? Math.min(100, Math.round(100 * seconds / limit)) : 0;
  $("progress-fill").style.width = share + "%";
  $("progress-bar").setAttribute("aria-valuenow", String(share));
  const move = s.shutter === "closing" ? "Closing" : "Opening";
  setText($("progress-text"), move + " for " + Math.floor(seconds) + " s of the " +
          Math.round(limit) + " s it may take before the roof is stopped");
}

// Everything that depends on how old the page's knowledge is; run at every poll and between.
function showFreshness() {
  const stale = isStale();
  const s = status;
  $("main").classList.toggle("stale", stale);
  if (heardAt === 0) {
    setText($("age"), pollFailed ? "the server does not answer" : "not heard from the server yet");
    $("age").classList.toggle("stale", pollFailed);
  } else {
    const age = ageText(Date.now() - heardAt);
    setText($("age"), stale ? "stale: last heard from the server " + age : "updated " + age);
    $("age").classList.toggle("stale", stale);
  }
  let state = "waiting";
  if (stale || (pollFailed && !s)) state = "stale";
  else if (s) state = shutterState(s);
  $("shutter").dataset.state = state;
  setText($("shutter"), headline[state] || state);

  const blocked = moveBlocked(s, stale || (pollFailed && !s));
  $("open").disabled = blocked !== "";
  $("close").disabled = blocked !== "";
  setText($("move-note"), blocked);
  $("move-note").classList.toggle("warning", !!s && s.safety === "unsafe" && !stale);
  if (blocked && pending) dismiss();

  // Stop is never disabled: pressing it always tries. It says when it cannot reach the roof.
  let why = "";
  if (stale || pollFailed) why = "cannot reach the roof: the server does not answer";
  else if (!s) why = "not heard from the server yet";
  else if (!s.linked) why = "cannot reach the roof: not connected";
  $("stop").classList.toggle("unreachable", why !== "");
  setText($("stop"), why ? "Stop \u2014 " + why : "Stop");
  showProgress(s, stale);
}

function show(s) {
  status = s;
  const roof = roofDrawn(s);
  const drawing = $("drawing");
  drawing.dataset.roof = roof;
  drawing.dataset.unsafe = String(s.linked && s.safety === "unsafe");
  setText($("drawing-title"), "The roof: " + drawn[roof] +
          (drawing.dataset.unsafe === "true" ? "; the controller reports it unsafe" : ""));
  setText($("link"), s.connected ? "connected"
      : (s.linked ? "linked by the server; no dome client connected" : "not connected"));
  setText($("client-note"), s.linked && !s.connected
      ? "The server holds the roof's link; no dome client is connected. Connect to open or close "
        + "it here; Stop works as it is." : "");
  showGuards(s);
  showTimelineNow();
  setText($("roof"), s.roof);
  setText($("safety"), s.safety);
  $("safety").dataset.state = s.safety;
  setText($("motion"), s.motion);
  setWrapped($("reply"), s.reply);
  setWrapped($("problem"), s.problem);
  setText($("connect"), s.connected ? "Disconnect" : "Connect");
  if (!portEdited) $("port").value = s.port;
  $("port").disabled = s.portForThisRunOnly;
  $("port-save").disabled = s.portForThisRunOnly;
  setText($("port-note"), s.portForThisRunOnly
      ? "Fixed for this run by the server's --port or --sim."
      : (s.connected ? "A new port is used from the next connect." : ""));
  showFreshness();
}

async function refresh() {
  const ask = new AbortController();
  const timer = setTimeout(() => ask.abort(), staleAfterMs);
  try {
    const reply = await fetch("/setup/v1/dome/0/status", { cache: "no-store", signal: ask.signal });
    if (!reply.ok) throw new Error(reply.status);
    const s = await reply.json();
    heardAt = Date.now();
    pollFailed = false;
    show(s);
  } catch (e) {
    pollFailed = true;
    showFreshness();
  } finally {
    clearTimeout(timer);
  }
}
