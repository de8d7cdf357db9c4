'use strict';
// "--key value", "--key=value" and bare "--flag" (true). Repeated keys collect into arrays.
function parseArgs(argv) {
  const out = {};
  for (let i = 0; i < argv.length; i++) {
    const a = argv[i];
    if (!a.startsWith('--')) continue;
    let key = a.slice(2);
    let value = true;
    const eq = key.indexOf('=');
    if (eq >= 0) {
      value = key.slice(eq + 1);
      key = key.slice(0, eq);
    } else if (i + 1 < argv.length && !argv[i + 1].startsWith('--')) {
      value = argv[++i];
    }
    if (key in out) out[key] = [].concat(out[key], value);
    else out[key] = value;
  }
  return out;
}

function intArg(args, key, def) {
  const v = args[key];
  if (v === undefined || v === true) return def;
  const n = Number.parseInt(v, 10);
  return Number.isFinite(n) ? n : def;
}

module.exports = { parseArgs, intArg };
