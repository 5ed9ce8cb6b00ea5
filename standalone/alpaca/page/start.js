// The status poll and the clocks that redraw between polls: last, since the first drawing needs
// every part before it.
// One poll at a time: a slow answer is not overtaken by the next question.
async function pollForever() {
  await refresh();
  setTimeout(pollForever, pollMs);
}
pollForever();
// The ages and the move's time tick on between polls, and staleness shows even while a poll hangs.
setInterval(showFreshness, 250);
// "now" moves on at the right of the timeline.
setInterval(drawTimeline, 30000);
drawTimeline();
