// The guards the server watches the roof with (the mount, the weather, the watchdog), from each
// status.
// The guards the server was started with, each hidden when it was not.
function durationText(seconds) {
  if (seconds < 120) return Math.floor(seconds) + " s";
  if (seconds < 7200) return Math.floor(seconds / 60) + " min";
  return Math.floor(seconds / 3600) + " h";
}

// "12 min of 30": the second figure in the first one's unit.
function spanOf(seconds, limit) {
  const text = durationText(seconds);
  const unit = text.split(" ")[1];
  const scale = unit === "h" ? 3600 : unit === "min" ? 60 : 1;
  return text + " of " + Math.round(limit / scale) + (unit === "s" ? " s" : "");
}

function showGuard(id, shown, state, text) {
  $(id + "-title").hidden = !shown;
  $(id).hidden = !shown;
  if (!shown) return;
  $(id).dataset.state = state;
  setText($(id), text);
}

function showGuards(s) {
  const mount = s.mount;
  const weather = s.weather;
  const watchdog = s.watchdog;
  const guard = s.guard;
  $("guards").hidden = !mount && !weather && !watchdog && !guard;
  if (mount) {
    const state = mount.parked === true ? "parked" : mount.parked === false ? "not-parked"
        : mount.problem ? "unreachable" : "unread";
    showGuard("mount", true, state, {
      parked: "parked, as the last move read it",
      "not-parked": "not parked, as the last move read it: moves are refused",
      unreachable: "unreachable at the last move: " + mount.problem,
      unread: "read before each move; not read yet",
    }[state]);
  } else {
    showGuard("mount", false);
  }
  if (weather) {
    const bad = weather.sky === "unsafe" || weather.sky === "unreadable";
    let text = weather.sky === "unknown" ? "no reading yet" : weather.sky;
    if (bad && typeof weather.notSafeSeconds === "number") {
      const grace = weather.graceSeconds || 0;
      text += " for " + durationText(weather.notSafeSeconds) +
              (weather.notSafeSeconds < grace ? " of the " : ", past the ") +
              durationText(grace) + " grace";
    }
    if (weather.problem) text += ": " + weather.problem;
    showGuard("weather", true, weather.sky, text);
  } else {
    showGuard("weather", false);
  }
  if (watchdog && typeof watchdog.seconds === "number") {
    const quiet = typeof watchdog.quietSeconds === "number" ? watchdog.quietSeconds : 0;
    showGuard("watchdog", true, quiet >= watchdog.seconds ? "lapsed" : "watching",
              spanOf(quiet, watchdog.seconds) + " since the last client request");
  } else {
    showGuard("watchdog", false);
  }
  const cause = { weather: "the weather", watchdog: "the watchdog" };
  let line = "";
  if (guard) {
    if (guard.heldOff) {
      line = "The server holds off closing the roof: a stop came during its close, or its closes " +
             "kept ending short.";
    } else if (guard.closingFor && guard.refusal) {
      line = "Closing the roof for " + cause[guard.closingFor] + " is refused, tried again each " +
             "second (" + guard.refusedCloses + " refused so far): " + guard.refusal;
    } else if (guard.closingFor) {
      line = "The server is closing the roof for " + cause[guard.closingFor] + ".";
    } else if (guard.closedFor) {
      line = "The server last closed the roof for " + cause[guard.closedFor] + ".";
    }
  }
  setText($("guard-line"), line);
}
