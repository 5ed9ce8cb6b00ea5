// The guards' lines: statuses that carry the guards' fields, and what the page shows of them.
"use strict";

// The guards' fields of a status, each case with what the page must say of them.
const guardCases = [
  { name: "all well",
    fields: { mount: { parked: true, problem: "" },
              weather: { sky: "safe", problem: "", notSafeSeconds: null, graceSeconds: 60 },
              watchdog: { seconds: 1800, quietSeconds: 720 },
              guard: { closingFor: "", closedFor: "", refusal: "", refusedCloses: 0,
                       heldOff: false } },
    mount: "parked, as the last move read it", weather: "safe",
    watchdog: "12 min of 30 since the last client request", line: "" },
  { name: "rain with the mount out of park",
    fields: { mount: { parked: false, problem: "" },
              weather: { sky: "unsafe", problem: "", notSafeSeconds: 40, graceSeconds: 60 },
              guard: { closingFor: "weather", closedFor: "", refusedCloses: 3, heldOff: false,
                       refusal: "the mount is not parked (it reads AtPark false): park it, " +
                                "then move the roof" } },
    mount: "not parked, as the last move read it: moves are refused",
    weather: "unsafe for 40 s of the 60 s grace", watchdog: null,
    line: "Closing the roof for the weather is refused, tried again each second (3 refused so " +
          "far): the mount is not parked (it reads AtPark false): park it, then move the roof" },
  { name: "nothing answers",
    fields: { mount: { parked: null, problem: "no answer within 2 s" },
              weather: { sky: "unreadable", problem: "no answer within 2 s",
                         notSafeSeconds: 75, graceSeconds: 60 },
              guard: { closingFor: "weather", closedFor: "", refusal: "", refusedCloses: 0,
                       heldOff: false } },
    mount: "unreachable at the last move: no answer within 2 s",
    weather: "unreadable for 75 s, past the 60 s grace: no answer within 2 s", watchdog: null,
    line: "The server is closing the roof for the weather." },
  { name: "the watchdog alone, after its close",
    fields: { watchdog: { seconds: 600, quietSeconds: 601 },
              guard: { closingFor: "", closedFor: "watchdog", refusal: "", refusedCloses: 0,
                       heldOff: false } },
    mount: null, weather: null, watchdog: "10 min of 10 since the last client request",
    line: "The server last closed the roof for the watchdog." },
  { name: "held off",
    fields: { weather: { sky: "unsafe", problem: "", notSafeSeconds: 300, graceSeconds: 60 },
              guard: { closingFor: "", closedFor: "weather", refusal: "", refusedCloses: 0,
                       heldOff: true } },
    mount: null, weather: "unsafe for 5 min, past the 60 s grace", watchdog: null,
    line: "The server holds off closing the roof: a stop came during its close, or its closes " +
          "kept ending short." },
];

function guardsShown(page) {
  return page.evaluate(() => {
    const text = (id) => document.getElementById(id).hidden ? null
        : document.getElementById(id).textContent;
    return { all: !document.getElementById("guards").hidden, mount: text("mount"),
             weather: text("weather"), watchdog: text("watchdog"),
             line: document.getElementById("guard-line").textContent };
  });
}

module.exports = { guardCases, guardsShown };
