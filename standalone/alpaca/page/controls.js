// The page's buttons and what they ask of the server: open and close once confirmed, the stop
// at once, connect, the serial port and night mode.
// A request the server does not answer in time is given up, so that the page can say so.
async function put(path, fields, waitMs) {
  const body = new URLSearchParams(fields);
  body.set("ClientID", "1");
  body.set("ClientTransactionID", String(++transaction));
  const ask = new AbortController();
  const timer = setTimeout(() => ask.abort(), waitMs || 20000);
  try {
    const reply = await fetch(path, { method: "PUT", body, signal: ask.signal });
    const text = await reply.text();
    if (!reply.ok) throw new Error(text.trim() || String(reply.status));
    return JSON.parse(text);
  } catch (e) {
    if (e.name === "AbortError") throw new Error("no answer within " + (waitMs || 20000) / 1000 + " s");
    throw e;
  } finally {
    clearTimeout(timer);
  }
}

async function member(name, fields, done, unsent, waitMs) {
  try {
    const answer = await put(api + name, fields || {}, waitMs);
    say(answer.ErrorNumber ? answer.ErrorMessage : done);
  } catch (e) {
    say(unsent + " (" + String(e.message || e) + ")");
  }
  await refresh();
}

function ask(move) {
  pending = move;
  $("confirm-text").textContent = move === "open"
      ? "Open the roof? Make sure nothing is in its way."
      : "Close the roof? Make sure the telescope is parked clear of it.";
  $("confirm-yes").textContent = move === "open" ? "Yes, open" : "Yes, close";
  $("confirm").hidden = false;
  $("confirm-yes").focus();
}

function dismiss() { pending = null; $("confirm").hidden = true; }

function setNight(on) {
  const root = document.documentElement;
  if (on) root.dataset.mode = "night"; else delete root.dataset.mode;
  if (on) document.head.append(window.nightBar); else window.nightBar.remove();
  $("night").setAttribute("aria-pressed", String(on));
  try { localStorage.setItem("yorl-night", on ? "1" : "0"); } catch (e) { /* kept for now only */ }
}

$("night").setAttribute("aria-pressed", String(document.documentElement.dataset.mode === "night"));
$("night").addEventListener("click", () => {
  setNight(document.documentElement.dataset.mode !== "night");
});
$("open").addEventListener("click", () => ask("open"));
$("close").addEventListener("click", () => ask("close"));
$("confirm-no").addEventListener("click", dismiss);
$("confirm-yes").addEventListener("click", () => {
  const move = pending;
  dismiss();
  if (move) {
    member(move + "shutter", {}, move === "open" ? "Opening." : "Closing.",
           "The server did not take the " + move + ": nothing moved");
  }
});
// The stop asks nothing first.
$("stop").addEventListener("click", () => {
  dismiss();
  // The server answers a stop as soon as it is on the wire: a slow answer means it may not be.
  const unsent = "The stop may not have reached the roof: stop the roof by hand";
  if (!status || status.connected) {
    member("abortslew", {}, "Stop sent.", unsent, 3000);
    return;
  }
  // The server may hold the link, and move the roof, with no dome client connected: the page's
  // own stop reaches it all the same.
  pageStop(unsent);
});

async function pageStop(unsent) {
  try {
    const answer = await put("/setup/v1/dome/0/stop", {}, 3000);
    say(answer.ok ? "Stop sent." : unsent + " (" + answer.message + ")");
  } catch (e) {
    say(unsent + " (" + String(e.message || e) + ")");
  }
  await refresh();
}
$("connect").addEventListener("click", () => {
  const on = !(status && status.connected);
  member("connected", { Connected: on ? "true" : "false" }, on ? "Connected." : "Disconnected.",
         "The server does not answer");
});
$("port").addEventListener("input", () => { portEdited = true; });
$("port-save").addEventListener("click", async () => {
  try {
    const answer = await put("/setup/v1/dome/0/port", { Port: $("port").value });
    say(answer.ok ? "Port saved." : answer.message);
    portEdited = false;
    heardAt = Date.now();
    pollFailed = false;
    show(answer.status);
  } catch (e) {
    say(String(e.message || e));
  }
});
