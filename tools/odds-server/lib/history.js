'use strict';
// Odds histories and score logs of the synthetic market:
//   GET /api/history?match=M&market=K&hours=H   {match, market, hours, points: [{b, t, l, p}]}
//   GET /api/history?match=M&market=scorelog&hours=H   {..., points: [{t, p: [home, away, reds]}]}
// Needs a valid bearer token. `match` and `market` come percent-encoded and
// are echoed decoded, so a test can see what the server understood.
//
// A history is what the feed has sent: every quote item recorded since the
// server started, stamped with its send time, behind a seeded past that ends
// in the quote as the first snapshot had it. So the newest point of each
// bookmaker is the quote the client holds. The past has what a real server's
// history has and a client must cope with: the first bookmaker has more
// points than a chart shows (80, four minutes apart), two of its points share
// a time, one of them has a single price, the second bookmaker's points fall
// on the first one's times, and the reply lists the points in no order (but
// points of one time in the order they happened).
//
// The score log has a point at every time of the match's odds points (all
// markets) while the match is in play: the score and red cards
// (home x 100 + away) at that moment.
const { sendJson } = require('./http');
const { bearer } = require('./api');
const { Rng } = require('./market');

const QUOTE_MARKETS = new Set(['ah', 'ou', '1x2', 'hh', 'ah_ht', 'ou_ht', '1x2_ht']);
const LINE_MARKETS = new Set(['ah', 'ou', 'ah_ht', 'ou_ht']);
const LOG_LIMIT = 1000; // recorded points kept per match and market
const HOUR_MS = 3600 * 1000;

// FNV-1a over the UTF-16 code units: a stable seed per key.
function hashOf(text) {
  let h = 0x811c9dc5;
  for (let i = 0; i < text.length; i++) {
    h ^= text.charCodeAt(i);
    h = Math.imul(h, 0x01000193) >>> 0;
  }
  return h;
}

const cents = (v) => Math.round(v * 100) / 100;

class HistoryLog {
  constructor(market, seed, now = Date.now()) {
    this.market = market;
    this.seed = seed;
    this.start = now;
    this.initial = new Map(); // "m|mk|b" -> {l, p} as the first snapshot had it
    this.recorded = new Map(); // "m|mk" -> [{b, t, l, p}]
    this.scores = new Map(); // m -> [{t, h, a, reds}], the feed's score items
    this.past = new Map(); // "m|mk" -> seeded points before the start
    this.live = new Map(); // m -> {kickoff ms, home, away} of matches in play at the start
    for (const q of market.items.values()) {
      if (QUOTE_MARKETS.has(q.mk)) this.initial.set(`${q.m}|${q.mk}|${q.b}`, { l: q.l, p: q.p.slice() });
    }
    for (const m of market.matches) {
      if (m.live) this.live.set(m.id, { kickoff: m.kickoff * 1000, home: m.home, away: m.away });
    }
  }

  // Called for every item the feed numbers, as it is sent.
  record(q, t = Date.now()) {
    if (q.mk === 'score') {
      const p = q.p || [];
      if (!this.scores.has(q.m)) this.scores.set(q.m, []);
      this.scores.get(q.m).push({ t, h: p[0] || 0, a: p[1] || 0, reds: (p[3] || 0) * 100 + (p[4] || 0) });
      return;
    }
    if (!QUOTE_MARKETS.has(q.mk) || !q.p || !q.p.length) return;
    const key = `${q.m}|${q.mk}`;
    let list = this.recorded.get(key);
    if (!list) {
      this.forgetGone();
      list = [];
      this.recorded.set(key, list);
    }
    list.push({ b: q.b, t, l: q.l, p: q.p.slice() });
    if (list.length > LOG_LIMIT) list.splice(0, list.length - LOG_LIMIT);
  }

  // Matches leave the market as they finish; so do their logs.
  forgetGone() {
    if (this.recorded.size < 16 * Math.max(1, this.market.matches.length)) return;
    const ids = new Set(this.market.matches.map((m) => m.id));
    for (const key of this.recorded.keys()) {
      if (!ids.has(key.slice(0, key.lastIndexOf('|')))) this.recorded.delete(key);
    }
  }

  // The seeded past of one market of a match, oldest first, ending with the
  // first snapshot's quote of each bookmaker at the start.
  pastOf(match, mk) {
    const key = `${match}|${mk}`;
    if (this.past.has(key)) return this.past.get(key);
    const points = [];
    const books = this.market.books.filter((b) => this.initial.has(`${key}|${b}`));
    const grid = []; // the first bookmaker's times, newest first
    books.forEach((b, k) => {
      const r = new Rng(hashOf(`${key}|${b}`) ^ this.seed);
      const first = this.initial.get(`${key}|${b}`);
      let times;
      if (k === 0) {
        for (let i = 1; i <= 80; i++) grid.push(this.start - i * 4 * 60 * 1000);
        times = grid;
      } else if (k === 1) {
        times = grid.filter((_, i) => i % 3 === 1);
      } else {
        times = [];
        for (let i = 8 + r.int(25); i > 0; i--) times.push(this.start - 1000 * (60 + r.int(72 * 3600)));
        times.sort((x, y) => y - x);
      }
      const own = [{ b, t: this.start, l: first.l, p: first.p.slice() }];
      let { l, p } = first;
      for (const t of times) {
        // Walking back in time: the earlier state differs a little.
        p = p.slice();
        const i = r.int(p.length);
        p[i] = cents(Math.max(1.01, p[i] + (r.next() < 0.5 ? -0.01 : 0.01) * (1 + r.int(3))));
        if (LINE_MARKETS.has(mk) && r.next() < 0.08) l += r.next() < 0.5 ? -0.25 : 0.25;
        own.push({ b, t, l, p });
      }
      if (k === 0) {
        own[5] = { ...own[5], p: own[5].p.slice(0, 1) };
        own.splice(11, 0, { ...own[10], p: own[10].p.map((v) => cents(v + 0.02)) });
      }
      points.push(...own.reverse());
    });
    this.past.set(key, points);
    return points;
  }

  history(match, mk, hours, now = Date.now()) {
    if (!this.market.matches.some((m) => m.id === match) || !QUOTE_MARKETS.has(mk)) return [];
    const from = now - hours * HOUR_MS;
    const points = this.pastOf(match, mk).concat(this.recorded.get(`${match}|${mk}`) || []);
    return this.shuffled(points.filter((pt) => pt.t >= from), hashOf(`${match}|${mk}|${hours}`));
  }

  // The score of the match over time, oldest first: seeded goals between the
  // kick-off and the start for a match in play then, the feed's score items after.
  scoreTimeline(match) {
    const out = [];
    const atStart = this.live.get(match);
    if (atStart) {
      const r = new Rng(hashOf(`${match}|goals`) ^ this.seed);
      const goals = [];
      const span = Math.max(1, this.start - atStart.kickoff);
      for (let i = 0; i < atStart.home; i++) goals.push({ t: atStart.kickoff + r.int(span), side: 0 });
      for (let i = 0; i < atStart.away; i++) goals.push({ t: atStart.kickoff + r.int(span), side: 1 });
      goals.sort((x, y) => x.t - y.t);
      let h = 0;
      let a = 0;
      out.push({ t: atStart.kickoff, h, a, reds: 0 });
      for (const g of goals) {
        if (g.side === 0) h++; else a++;
        out.push({ t: g.t, h, a, reds: 0 });
      }
    }
    return out.concat(this.scores.get(match) || []);
  }

  scoreLog(match, hours, now = Date.now()) {
    const timeline = this.scoreTimeline(match);
    if (!timeline.length) return [];
    const from = now - hours * HOUR_MS;
    const times = new Set();
    for (const mk of QUOTE_MARKETS) {
      for (const pt of this.pastOf(match, mk).concat(this.recorded.get(`${match}|${mk}`) || [])) {
        if (pt.t >= from) times.add(pt.t);
      }
    }
    const out = [];
    for (const t of [...times].sort((x, y) => x - y)) {
      let at = null;
      for (const s of timeline) if (s.t <= t) at = s;
      if (at) out.push({ t, p: [at.h, at.a, at.reds] });
    }
    return this.shuffled(out, hashOf(`${match}|scorelog|${hours}`));
  }

  // The points in no order, except that points of one time keep theirs: a
  // client keeps equal times in the order sent, which is the order they happened.
  shuffled(list, seed) {
    const r = new Rng(seed ^ this.seed);
    const out = list.slice();
    for (let i = out.length - 1; i > 0; i--) {
      const j = r.int(i + 1);
      [out[i], out[j]] = [out[j], out[i]];
    }
    const byTime = new Map();
    for (const pt of list) {
      if (!byTime.has(pt.t)) byTime.set(pt.t, []);
      byTime.get(pt.t).push(pt);
    }
    const taken = new Map();
    return out.map((pt) => {
      const k = taken.get(pt.t) || 0;
      taken.set(pt.t, k + 1);
      return byTime.get(pt.t)[k];
    });
  }
}

function install(ctx) {
  const { router, tokens, market } = ctx;
  if (!market) return; // the scripted modes have no market
  const log = new HistoryLog(market, Number.parseInt(ctx.args.seed, 10) || 1);
  const record = market.record.bind(market);
  market.record = (q) => {
    log.record(q);
    return record(q);
  };

  router.route('GET', '/api/history', ({ req, res, url }) => {
    if (!tokens.check(bearer(req))) return sendJson(res, 401, { error: '登录已失效' });
    const match = url.searchParams.get('match') || '';
    const mk = url.searchParams.get('market') || '';
    const asked = Number.parseInt(url.searchParams.get('hours'), 10);
    const hours = Number.isFinite(asked) ? Math.min(Math.max(asked, 1), 720) : 6;
    const points = mk === 'scorelog' ? log.scoreLog(match, hours) : log.history(match, mk, hours);
    sendJson(res, 200, { match, market: mk, hours, points });
  });
}

module.exports = { install, HistoryLog, hashOf };
