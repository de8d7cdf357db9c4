'use strict';
// Settlement and lottery marks of the synthetic market:
//   POST /api/settle {resolve, items: [{m, kick}]}  at most 500 items
//        -> {results: {m: {kick, s, h, a, hh?, ha?}}, now}
//   GET  /api/jc/marks?from=YYYY-MM-DD  -> {marks: {m: text}, upto, more, from}
// Both need a valid bearer token. A result's state "s": 0 not started, 1, 2
// (break) and 3 the periods, -1 over, -100 postponed or cancelled; matches
// the server does not know are absent. "now" is fractional epoch seconds.
// The marks come one kick-off day per reply: "upto" is the next day that has
// marks and "more" says whether there is one.
//
// Control (loopback only):
//   POST /_control/settle {results?: {m: result | null | false}, now?, reset?}
//        results replace the market's for those matches (null: the market's
//        again; false: absent); now fixes the reply's "now"
//   POST /_control/jc {pages: [reply...], reset?}  replies answered in order,
//        before the market's own
// Failures, delays and malformed bodies are scripted with /_control/force;
// the bodies sent are in /_control/requests.
const { sendJson } = require('./http');
const { bearer } = require('./api');

const MAX_ITEMS = 500;
const WEEKDAYS = ['日', '一', '二', '三', '四', '五', '六'];

function install(ctx) {
  if (ctx.args.mode) return;
  const { router, tokens, market } = ctx;
  if (!tokens || !market) throw new Error('settle needs the accounts and feed modules first');

  let overrides = new Map(); // m -> result object, or false for absent
  let fixedNow = null;
  let pages = [];

  const ht = (h) => (h ? { hh: h[0], ha: h[1] } : {});
  function resultOf(m) {
    if (overrides.has(m)) return overrides.get(m) || null;
    const live = market.matches.find((x) => x.id === m);
    if (live) {
      const s = live.closed ? -1 : live.live ? live.period : 0;
      return { kick: live.kickoff, s, h: live.home, a: live.away, ...ht(live.ht) };
    }
    const done = market.finished.get(m);
    if (done) return { kick: done.kickoff, s: -1, h: done.home, a: done.away, ...ht(done.ht) };
    return null;
  }

  router.route('POST', '/api/settle', ({ req, res, body }) => {
    if (!tokens.check(bearer(req))) return sendJson(res, 401, { error: '登录已失效' });
    const items = body && Array.isArray(body.items) ? body.items : null;
    if (!items || !items.every((i) => i && typeof i.m === 'string' && typeof i.kick === 'number'))
      return sendJson(res, 400, { error: '请求格式不对' });
    if (items.length > MAX_ITEMS) return sendJson(res, 400, { error: `一次最多 ${MAX_ITEMS} 场` });
    const results = {};
    for (const { m } of items) {
      const r = resultOf(m);
      if (r) results[m] = r;
    }
    sendJson(res, 200, { results, now: fixedNow ?? Date.now() / 1000 });
  });

  // Lottery matches by kick-off day ("MM-DD", the match id's prefix).
  function markDays() {
    const days = new Map();
    for (const x of market.matches) {
      if (!market.items.has(`${x.id}|meta|jc`)) continue;
      const day = x.id.slice(0, 5);
      if (!days.has(day)) days.set(day, []);
      days.get(day).push(x);
    }
    return [...days.keys()].sort().map((day) => ({ day, matches: days.get(day) }));
  }

  function marksFrom(from) {
    const year = from.slice(0, 4);
    const days = markDays().filter((d) => d.day >= from.slice(5));
    if (!days.length) return { marks: {}, upto: from, more: false, from };
    const marks = {};
    days[0].matches.forEach((x, i) => {
      const weekday = new Date((x.kickoff + 8 * 3600) * 1000).getUTCDay();
      marks[x.id] = `周${WEEKDAYS[weekday]}${String(i + 1).padStart(3, '0')}`;
    });
    const next = days[1];
    return { marks, upto: next ? `${year}-${next.day}` : `${year}-${days[0].day}`, more: !!next, from };
  }

  router.route('GET', '/api/jc/marks', ({ req, res, url }) => {
    if (!tokens.check(bearer(req))) return sendJson(res, 401, { error: '登录已失效' });
    const from = url.searchParams.get('from') || '';
    if (pages.length) return sendJson(res, 200, pages.shift());
    if (!/^\d{4}-\d{2}-\d{2}$/.test(from)) return sendJson(res, 400, { error: '日期格式不对' });
    sendJson(res, 200, marksFrom(from));
  });

  router.route('POST', '/_control/settle', ({ res, body }) => {
    const b = body || {};
    if (b.reset) { overrides = new Map(); fixedNow = null; }
    for (const [m, r] of Object.entries(b.results || {})) {
      if (r === null) overrides.delete(m);
      else overrides.set(m, r);
    }
    if (b.now !== undefined) fixedNow = b.now;
    sendJson(res, 200, { ok: true });
  });

  router.route('POST', '/_control/jc', ({ res, body }) => {
    const b = body || {};
    if (b.reset) pages = [];
    if (Array.isArray(b.pages)) pages.push(...b.pages);
    sendJson(res, 200, { ok: true, pages: pages.length });
  });
}

module.exports = { install };
