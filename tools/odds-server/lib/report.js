'use strict';
// One JSON line per event on stdout, read back by the tests
// (lumo::test::OddsServer::waitForEvent).
function report(obj) {
  process.stdout.write(JSON.stringify(obj) + '\n');
}

// The steps of a scripted connection: a JSON array in the query item "s".
function stepsOf(url) {
  const text = url.searchParams.get('s');
  if (!text) return [];
  const steps = JSON.parse(text);
  if (!Array.isArray(steps)) throw new Error('"s" must be a JSON array');
  return steps;
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

module.exports = { report, stepsOf, sleep };
