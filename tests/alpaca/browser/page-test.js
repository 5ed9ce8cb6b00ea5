// The status page in a real browser, on a phone's screen, one scenario a run, each told in its
// own file under scenarios/ (opens-then-stops, night, stale); the rig beside this file starts the
// server and Chromium for it, and ends them whatever the scenario's outcome.
//   node page-test.js SCENARIO YORL_ALPACA CHROMIUM [PICTURES_FOLDER]
"use strict";
const rig = require("./rig");

const scenarios = {
  "opens-then-stops": require("./scenarios/opens-then-stops"),
  night: require("./scenarios/night"),
  stale: require("./scenarios/stale"),
};

const [scenarioName, alpaca, chromium, pictures] = process.argv.slice(2);

async function main() {
  const scenario = scenarios[scenarioName];
  if (!scenario) rig.fail("no scenario " + scenarioName + "; there are " + Object.keys(scenarios));
  rig.begin({ alpaca, chromium, pictures });
  await scenario();
}

main()
  .then(() => { console.log("1 passed, 0 failed"); process.exitCode = 0; })
  .catch((error) => { console.error(String(error.stack || error)); process.exitCode = 1; })
  .finally(() => rig.finish());
