// The roof's recent events, polled from the server's journal and listed; the timeline draws the
// same events.
// The roof's recent events, read from the server's journal: the latest first.
const journalShown = 20;
const journalPollMs = 2000;
// The timeline's day, and enough events to draw it: the server keeps 4096.
const dayMs = 24 * 3600 * 1000;
const journalKept = 6000;
const badEvents = ["link-failed", "link-lost", "move-refused", "move-stopped-short",
                   "move-timed-out", "unsafe-during-move", "poll-failed", "stop-failed",
                   "journal-dropped"];
let journalEvents = [];

function clockText(ms) {
  const t = new Date(ms);
  const two = (n) => String(n).padStart(2, "0");
  return two(t.getHours()) + ":" + two(t.getMinutes()) + ":" + two(t.getSeconds());
}

function showJournal() {
  const list = $("journal-list");
  const items = journalEvents.slice(-journalShown).reverse().map((e) => {
    const item = document.createElement("li");
    item.dataset.tone = badEvents.includes(e.event) ? "bad"
        : (e.event === "move-reached" ? "ok" : "");
    const when = document.createElement("span");
    when.className = "when";
    when.textContent = clockText(e.utcMs);
    when.title = e.time;
    const what = document.createElement("span");
    const verdict = document.createElement("span");
    verdict.className = "verdict";
    verdict.textContent = e.event.replace(/-/g, " ");
    const who = document.createElement("span");
    who.className = "who";
    who.textContent = " \u2014 " + e.who;
    what.append(verdict, who);
    const detail = document.createElement("span");
    detail.className = "detail";
    detail.textContent = e.detail;
    item.append(when, what, detail);
    return item;
  });
  list.replaceChildren(...items);
}

async function refreshJournal() {
  const since = journalEvents.length ? journalEvents[journalEvents.length - 1].utcMs : 0;
  try {
    const reply = await fetch("/setup/v1/dome/0/journal?since=" + since, { cache: "no-store" });
    if (!reply.ok) throw new Error(reply.status);
    const answer = await reply.json();
    // The call gives the events at or after the time asked for: those of that very
    // millisecond already shown come again.
    const known = new Set(journalEvents.filter((e) => e.utcMs === since)
                                       .map((e) => JSON.stringify(e)));
    const fresh = answer.events.filter((e) => !known.has(JSON.stringify(e)));
    if (fresh.length) {
      journalEvents = journalEvents.concat(fresh).slice(-journalKept);
      showJournal();
      drawTimeline();
    }
    setText($("journal-problem"), answer.journalProblem
        ? "The journal is not being written: " + answer.journalProblem : "");
  } catch (e) {
    // The status poll already says when the server does not answer.
  }
}

async function pollJournalForever() {
  await refreshJournal();
  setTimeout(pollJournalForever, journalPollMs);
}
pollJournalForever();
