'use strict';
// The synthetic market of the default mode: a seeded generator of feed items
// and the server's own model of what it has sent, from which snapshots,
// resumes and the digest are made.
//
// The model keeps the last item of every item key (what a snapshot sends);
// the numbered history keeps the newest deltas for resumes. The stream of
// items depends on the seed, the number of items asked for and the clock:
// matches kick off when their time comes, their clock follows real time
// (first half, 15 minutes of half-time, second half) and goals come at about
// 2.7 a match.
//
// Digest of a market (the client's tests compute the same from their store):
// SHA-256, lower-case hex, of the UTF-8 bytes of these lines, sorted by UTF-16
// code units and joined by "\n":
//   <quote key>|<line>|<p0>,<p1>,...        every main and "_all" quote
//   meta|<match>|<kick-off>|<league>        kick-off as a plain integer
//   jc|<match>                              matches with a "jc" meta item
//   live|<match>|<minute>|<v0>,<v1>,...     live state of the chosen source
//   closed|<match>                          matches closed by period -1
//   ev|<match>|<side>,<kind>,<minute>,<extra>,<text>;...   events in stored order
//   stat|<match>|<values>   tech|<match>|<values>   open|<match>|<book>|<values>
//   susp|<match>|<key>|<book or match>
// Numbers are written as the client's numText does: String(x), with ".0"
// after a plain integral text and "0.0" for zero.
const crypto = require('crypto');

function numText(x) {
  if (x === 0) return '0.0';
  const s = String(x);
  return /^-?\d+$/.test(s) ? s + '.0' : s;
}

const nums = (list) => list.map(numText).join(',');
const cents = (v) => Math.round(v * 100) / 100;
const LINE_MARKETS = ['ah', 'ou', 'ah_ht', 'ou_ht'];
const MARKETS = ['ah', 'ou', '1x2', 'hh', 'ah_ht', 'ou_ht', '1x2_ht'];
// The well-known bookmakers first (the client's built-in column order), then
// numbered ones: a real market has about thirty.
const KNOWN_BOOKS = ['皇冠', '澳门', '沙巴', '马会', '1XBET', 'bet365', '易胜博', '韦德', '利记', '188BET',
  '10bet', '盈丰', '立博'];
const MAX_BOOKS = 200;
function bookNames(n) {
  const count = Math.max(1, Math.min(n, MAX_BOOKS));
  const out = KNOWN_BOOKS.slice(0, count);
  for (let k = out.length + 1; k <= count; k++) out.push(`Book${k}`);
  return out;
}
const LEAGUES = ['英超', '西甲', '德甲', '意甲', '法甲', '日职联', '荷甲', '葡超'];
const TEAMS = ['Alder', 'Brook', 'Cedar', 'Dunmore', 'Elm', 'Fenwick', 'Glen', 'Harrow'];
const SIDES = ['Rovers', 'Athletic', 'Wanderers', 'City', 'Albion', 'United', 'Town', 'Rangers'];

// A match in real time, in seconds from its kick-off.
const HALF = 45 * 60;
const BREAK = 15 * 60;
const GOALS_PER_MINUTE = 2.7 / 90;
// Shares of a new market: running, later today, on a later day.
const LIVE_SHARE = 0.3;
const TODAY_SHARE = 0.35;
// The client's day starts at 04:00 UTC.
const DAY_START = 4 * 3600;
// Retired matches whose results the settle endpoint still gives.
const FINISHED_KEPT = 5000;

// mulberry32: small, seedable, the same on every platform.
class Rng {
  constructor(seed) { this.s = seed >>> 0; }
  next() {
    this.s = (this.s + 0x6d2b79f5) >>> 0;
    let t = this.s;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  }
  int(n) { return Math.floor(this.next() * n); }
  pick(list) { return list[this.int(list.length)]; }
}

// The key under which the client keeps what an item sets.
function itemKey(q) {
  switch (q.mk) {
    case 'meta': case 'susp': case 'score': case 'open': return `${q.m}|${q.mk}|${q.b}`;
    case 'ev': case 'stat': case 'tech': return `${q.m}|${q.mk}`;
    default: return q.mk.endsWith('_all') ? `${q.m}|${q.mk}|${q.b}|${numText(q.l)}` : `${q.m}|${q.mk}|${q.b}`;
  }
}

function parseEvents(text) {
  const out = [];
  for (const line of String(text || '').split('\n')) {
    if (!line) continue;
    const parts = line.split('|');
    if (parts.length < 5) continue;
    const int = (s) => (/^[+-]?\d+$/.test(s) ? Number.parseInt(s, 10) : 0);
    out.push({ side: int(parts[0]), kind: int(parts[1]), minute: int(parts[2]), extra: int(parts[3]),
               text: parts.slice(4).join('|') });
  }
  // Array.prototype.sort is stable.
  return out.sort((a, b) => (a.minute !== b.minute ? a.minute - b.minute : a.extra - b.extra));
}

// The digest lines of a list of items, read as the client's store reads them.
// Only what the generator sends is covered: one score source ("titan") per
// match, and a primary meta item that is never withdrawn.
function digestLines(items) {
  const lines = [];
  const meta = new Map();
  for (const q of items) {
    const p = q.p || [];
    switch (q.mk) {
      case 'meta': {
        const m = meta.get(q.m) || {};
        m[q.b === 'jc' || q.b === 'titan' ? q.b : 'primary'] = q;
        meta.set(q.m, m);
        break;
      }
      case 'score':
        if (q.b === 'titan' && p.length >= 3 && p[2] === -1) lines.push(`closed|${q.m}`);
        else lines.push(`live|${q.m}|${numText(q.l)}|${nums(p)}`);
        break;
      case 'ev':
        lines.push(`ev|${q.m}|` + parseEvents(q.i).map((e) =>
          `${e.side},${e.kind},${e.minute},${e.extra},${e.text}`).join(';'));
        break;
      case 'stat': case 'tech':
        lines.push(`${q.mk}|${q.m}|${nums(p)}`);
        break;
      case 'open':
        lines.push(`open|${q.m}|${q.b}|${nums(p)}`);
        break;
      case 'susp':
        lines.push(`susp|${q.m}|${q.b}|${q.i === 'book' ? 'book' : 'match'}`);
        break;
      default:
        lines.push(`${itemKey(q)}|${numText(q.l)}|${nums(p)}`);
    }
  }
  for (const [m, src] of meta) {
    const e = src.primary || src.jc || src.titan;
    lines.push(`meta|${m}|${Math.round(e.l)}|${e.i || ''}`);
    if (src.jc) lines.push(`jc|${m}`);
  }
  // Plain comparison sorts by UTF-16 code units, as the C++ side does.
  return lines.sort((a, b) => (a < b ? -1 : a > b ? 1 : 0));
}

function digestOf(lines) {
  return crypto.createHash('sha256').update(lines.join('\n'), 'utf8').digest('hex');
}

class Market {
  constructor({ seed = 1, matches = 30, books = 6, ladder = 5, historyLimit = 20000, audit = 0, nowSec } = {}) {
    this.rng = new Rng(seed);
    this.audit = audit; // share of events that add an entry to the audit trail
    this.audits = 0;
    this.historyLimit = Math.max(1, historyLimit);
    this.items = new Map(); // item key -> last item with values
    this.seq = 0;
    this.history = []; // {s, q}, contiguous, oldest first
    this.books = bookNames(books);
    this.matches = [];
    this.mains = [];   // {m, mk, b, l, p, ladder: [{l, p}] | null, present}
    this.lined = [];   // the mains with a ladder
    this.plain = [];   // the others
    this.clock = nowSec ? () => nowSec : () => Date.now() / 1000;
    this.ladderLines = ladder;
    this.made = 0; // matches made so far, for their ids
    this.finished = new Map(); // id -> {kickoff, home, away, ht} of retired matches, newest last
    for (let i = 0; i < matches; i++) for (const q of this.addMatch()) this.put(q);
  }

  // A kick-off time: some minutes into a running match, later today (spread
  // over the hours left of the client's day), or on one of the next days.
  kickoffTime(kind) {
    const r = this.rng;
    const now = Math.floor(this.clock());
    if (kind === 'live') return now - r.int(2 * HALF + BREAK);
    const dayEnd = now - ((now - DAY_START) % 86400 + 86400) % 86400 + 86400;
    const room = dayEnd - now - 900;
    if (kind === 'today') {
      // One draw whether or not the day has room left, so that a seed makes
      // the same kinds of matches at every hour.
      const u = r.next();
      if (room > 3600) return now + 300 + Math.floor(u * (Math.min(room, 12 * 3600) - 300));
      return dayEnd + 3600 * 8 + Math.floor(u * 14 * 3600);
    }
    return dayEnd + 3600 * (8 + r.int(14)) + 86400 * r.int(3) + 300 * r.int(12);
  }

  // Goals of a match that has been played for `minutes`.
  goalsOver(minutes) {
    const r = this.rng;
    let goals = 0;
    for (let m = 0; m < minutes; m++) if (r.next() < GOALS_PER_MINUTE / 2) goals++;
    return goals;
  }

  // A new match and all its items, in an order in which they can be applied.
  addMatch(kind) {
    const r = this.rng;
    const i = this.made++;
    const ladderLines = this.ladderLines;
    const out = [];
    if (!kind) {
      const roll = r.next();
      kind = roll < LIVE_SHARE ? 'live' : roll < LIVE_SHARE + TODAY_SHARE ? 'today' : 'later';
    }
    const kickoff = this.kickoffTime(kind);
    const day = new Date((kickoff - 14400) * 1000).toISOString().slice(5, 10);
    const id = `${day} ${TEAMS[i % TEAMS.length]} ${i + 1} v ${SIDES[Math.floor(i / TEAMS.length) % SIDES.length]} ${i + 1}`;
    const match = { id, live: false, closed: false, minute: 0, period: 0, home: 0, away: 0, playedTo: 0,
                    events: [], kickoff, league: r.pick(LEAGUES), suspended: new Set() };
    this.matches.push(match);
    out.push({ m: id, mk: 'meta', b: 'main', l: kickoff, p: [1], i: match.league });
    if (r.next() < 0.25) out.push({ m: id, mk: 'meta', b: 'jc', l: kickoff, p: [1], i: match.league });
    if (kind === 'live') {
      this.advance(match);
      match.home = this.goalsOver(match.playedTo);
      match.away = this.goalsOver(match.playedTo);
      // Past the break: the first half's share of the goals, as a score.
      const share = 45 / Math.max(45, match.playedTo);
      if (match.ht) match.ht = [Math.floor(match.home * share), Math.floor(match.away * share)];
      out.push(this.scoreItem(match));
      out.push({ m: id, mk: 'stat', b: '', l: 0, p: this.statValues(match, [r.int(10), r.int(10), 40 + r.int(20)]) });
    }
    const strength = r.next() * 2 - 1;
    for (const b of this.books) {
      const opening = [];
      for (let k = 0; k < 18; k++) opening.push(cents(0.5 + r.next() * 3));
      out.push({ m: id, mk: 'open', b, l: 0, p: opening });
      for (const mk of MARKETS) {
        let l = 0;
        if (mk === 'ah') l = Math.round(strength * 6) / 4;
        else if (mk === 'ah_ht') l = Math.round(strength * 3) / 4;
        else if (mk === 'ou') l = 2.5 + Math.round(strength * 2) / 4;
        else if (mk === 'ou_ht') l = 1 + Math.round(strength) / 4;
        else if (mk === 'hh') l = strength > 0.3 ? -1 : strength < -0.3 ? 1 : 0;
        const three = mk.startsWith('1x2') || mk === 'hh';
        const q = { m: id, mk, b, l, p: three ? this.threeWay() : this.twoWay(), ladder: null, present: true };
        if (LINE_MARKETS.includes(mk) && ladderLines > 0) {
          q.ladder = [];
          const below = Math.floor((ladderLines - 1) / 2);
          for (let k = 0; k < ladderLines; k++) q.ladder.push({ l: l + (k - below) * 0.25, p: this.twoWay() });
        }
        this.mains.push(q);
        (q.ladder ? this.lined : this.plain).push(q);
        out.push(this.quoteItem(q));
        if (q.ladder) for (const rung of q.ladder) out.push({ m: id, mk: mk + '_all', b, l: rung.l, p: rung.p });
      }
    }
    return out;
  }

  // A finished match leaves the market and a new one takes its place. Its
  // lottery item goes before its primary meta item; its closing score item
  // stays, as the client keeps a closed match closed until the next snapshot.
  retire() {
    const done = this.matches.filter((m) => m.closed);
    if (!done.length) return this.priceMove();
    const match = this.rng.pick(done);
    this.matches.splice(this.matches.indexOf(match), 1);
    // Settle requests still ask for it (lib/settle.js).
    this.finished.set(match.id, { kickoff: match.kickoff, home: match.home, away: match.away, ht: match.ht });
    if (this.finished.size > FINISHED_KEPT) this.finished.delete(this.finished.keys().next().value);
    const mine = (q) => q.m === match.id;
    this.mains = this.mains.filter((q) => !mine(q));
    this.lined = this.lined.filter((q) => !mine(q));
    this.plain = this.plain.filter((q) => !mine(q));
    const gone = [...this.items.values()].filter((q) => mine(q) && q.mk !== 'score');
    const rank = (q) => (q.mk !== 'meta' ? 0 : q.b === 'main' ? 2 : 1);
    gone.sort((a, b) => rank(a) - rank(b));
    const out = gone.map((q) => ({ m: q.m, mk: q.mk, b: q.b, l: q.l, p: [] }));
    // The newcomer has not started: today's games kick off over the hours.
    return out.concat(this.addMatch(this.rng.next() < 0.5 ? 'today' : 'later'));
  }


  twoWay() {
    const first = 1.7 + 0.5 * this.rng.next();
    return [cents(first), cents(1 / (1.055 - 1 / first))];
  }

  threeWay() {
    const fav = 1.5 + 1.5 * this.rng.next();
    const draw = 3 + 0.8 * this.rng.next();
    return [cents(fav), cents(draw), cents(Math.max(1.2, 1 / Math.max(0.05, 1.06 - 1 / fav - 1 / draw)))];
  }

  nudge(p) {
    const out = p.slice();
    const k = this.rng.int(out.length);
    out[k] = cents(Math.max(1.01, out[k] + (this.rng.next() < 0.5 ? -0.01 : 0.01) * (1 + this.rng.int(3))));
    return out;
  }

  quoteItem(q) { return { m: q.m, mk: q.mk, b: q.b, l: q.l, p: q.present ? q.p : [] }; }

  // Period codes: 1 first half, 2 half-time, 3 second half, -1 ended.
  scoreItem(match) {
    const period = match.closed ? -1 : match.period;
    return { m: match.id, mk: 'score', b: 'titan', l: match.minute, p: [match.home, match.away, period] };
  }

  // Sets a started match's clock from the time since its kick-off; returns
  // the minutes of play since the last call (0 at half-time).
  advance(match) {
    const t = this.clock() - match.kickoff;
    match.live = true;
    let played;
    if (t < HALF) {
      match.period = 1;
      played = Math.max(0, t / 60);
    } else if (t < HALF + BREAK) {
      match.period = 2;
      played = 45;
    } else if (t < 2 * HALF + BREAK) {
      match.period = 3;
      played = 45 + (t - HALF - BREAK) / 60;
    } else {
      match.closed = true;
      played = 90;
    }
    // The score at the break is the half-time score.
    if ((match.period >= 2 || match.closed) && !match.ht) match.ht = [match.home, match.away];
    match.minute = match.period === 2 || match.closed ? (match.closed ? 90 : 45)
      : Math.min(match.period === 1 ? 45 : 90, 1 + Math.floor(played));
    const since = Math.max(0, Math.floor(played) - match.playedTo);
    match.playedTo = Math.max(match.playedTo, Math.floor(played));
    return since;
  }

  // Records an item in the model without a sequence number (the initial market).
  put(q) {
    const key = itemKey(q);
    if (q.p && q.p.length) this.items.set(key, q);
    else this.items.delete(key);
    return q;
  }

  // The next `count` items of the stream as deltas {s, q}, applied to the model.
  next(count) {
    const out = [];
    while (out.length < count) for (const q of this.step()) out.push(this.record(q));
    return out;
  }

  // Numbers one item, applies it to the model and keeps it for resumes.
  record(q) {
    this.put(q);
    const d = { s: ++this.seq, q };
    this.history.push(d);
    if (this.history.length > this.historyLimit + 1000) this.history.splice(0, this.history.length - this.historyLimit);
    return d;
  }

  // One market event: one or a few items.
  step() {
    const r = this.rng;
    // Items overwrite each other, so a lost one rarely shows in the final
    // state; audit entries (openings of match "~audit", one key each, never
    // touched again) make every lost or misplaced one visible.
    if (this.audit > 0 && r.next() < this.audit) {
      const n = ++this.audits;
      return [{ m: '~audit', mk: 'open', b: 'a' + n, l: 0, p: [n] }];
    }
    const roll = r.next();
    if (roll < 0.70) return this.priceMove();
    if (roll < 0.76) return this.lineMove();
    if (roll < 0.80) return this.suspension();
    if (roll < 0.86) return this.clockTick();
    if (roll < 0.90) return this.statUpdate();
    if (roll < 0.94) return this.quoteToggle();
    if (roll < 0.97) return this.metaChange();
    if (roll < 0.99) return this.kickOff();
    return this.retire();
  }

  priceMove() {
    const q = this.rng.pick(this.mains);
    if (!q.present) return this.quoteToggle(q);
    if (q.ladder && this.rng.next() < 0.5) {
      const rung = this.rng.pick(q.ladder);
      rung.p = this.nudge(rung.p);
      return [{ m: q.m, mk: q.mk + '_all', b: q.b, l: rung.l, p: rung.p }];
    }
    q.p = this.nudge(q.p);
    return [this.quoteItem(q)];
  }

  // The main line moves a quarter and its ladder shifts with it: one line
  // drops off one end, a new one appears at the other.
  lineMove() {
    if (!this.lined.length) return this.priceMove();
    const q = this.rng.pick(this.lined);
    if (!q.present) return this.quoteToggle(q);
    const up = this.rng.next() < 0.5;
    const step = up ? 0.25 : -0.25;
    q.l += step;
    q.p = this.twoWay();
    const out = [this.quoteItem(q)];
    const gone = up ? q.ladder.shift() : q.ladder.pop();
    out.push({ m: q.m, mk: q.mk + '_all', b: q.b, l: gone.l, p: [] });
    const edge = up ? q.ladder[q.ladder.length - 1].l + 0.25 : q.ladder[0].l - 0.25;
    const fresh = { l: edge, p: this.twoWay() };
    if (up) q.ladder.push(fresh); else q.ladder.unshift(fresh);
    out.push({ m: q.m, mk: q.mk + '_all', b: q.b, l: fresh.l, p: fresh.p });
    return out;
  }

  suspension() {
    const match = this.rng.pick(this.matches);
    const key = this.rng.next() < 0.5 ? this.rng.pick(this.books) : 'all';
    const on = !match.suspended.has(key);
    if (on) match.suspended.add(key); else match.suspended.delete(key);
    return [{ m: match.id, mk: 'susp', b: key, l: 0, p: on ? [1] : [], i: key === 'all' ? 'match' : 'book' }];
  }

  // A live match's clock catches up with real time; goals come at the real
  // rate over the minutes played since its last tick, each rewriting its
  // event list; after the second half the match ends and stays closed.
  clockTick() {
    const live = this.matches.filter((m) => m.live && !m.closed);
    if (!live.length) return this.kickOff();
    const match = this.rng.pick(live);
    const before = `${match.minute}|${match.period}|${match.closed}`;
    const played = this.advance(match);
    const out = [];
    if (!match.closed) {
      for (let k = 0; k < Math.min(played, 20); k++) {
        if (this.rng.next() >= GOALS_PER_MINUTE) continue;
        const side = this.rng.int(2);
        if (side === 0) match.home++; else match.away++;
        match.events.push(`${side}|1|${match.minute}|0|${this.rng.pick(TEAMS)} ${match.events.length + 1}`);
        out.push({ m: match.id, mk: 'ev', b: '', l: 0, p: [1], i: match.events.join('\n') });
      }
    }
    if (!out.length && before === `${match.minute}|${match.period}|${match.closed}`) return this.priceMove();
    out.unshift(this.scoreItem(match));
    return out;
  }

  statUpdate() {
    const live = this.matches.filter((m) => m.live);
    if (!live.length) return this.priceMove();
    const match = this.rng.pick(live);
    const mk = this.rng.next() < 0.7 ? 'stat' : 'tech';
    const p = [this.rng.int(20), this.rng.int(20), 30 + this.rng.int(40)];
    return [{ m: match.id, mk, b: '', l: 0, p: mk === 'stat' ? this.statValues(match, p) : p }];
  }

  // A "stat" item's first two numbers are the half-time goals once the
  // half is over (the client reads them when it missed the break).
  statValues(match, p) {
    return match.ht ? [match.ht[0], match.ht[1], ...p.slice(2)] : p;
  }

  // A quote withdrawn by its book, or put back.
  quoteToggle(given) {
    if (!given && !this.plain.length) return this.priceMove();
    const q = given || this.rng.pick(this.plain);
    q.present = !q.present;
    if (q.present) q.p = q.mk.startsWith('1x2') || q.mk === 'hh' ? this.threeWay() : this.twoWay();
    return [this.quoteItem(q)];
  }

  // The lottery item comes and goes; a match that has not started may move
  // its kick-off. The primary item itself is never withdrawn.
  metaChange() {
    const match = this.rng.pick(this.matches);
    const jcKey = `${match.id}|meta|jc`;
    if (this.rng.next() < 0.5) {
      return [{ m: match.id, mk: 'meta', b: 'jc', l: match.kickoff, p: this.items.has(jcKey) ? [] : [1],
                i: match.league }];
    }
    if (!match.live) match.kickoff += 300;
    return [{ m: match.id, mk: 'meta', b: 'main', l: match.kickoff, p: [1], i: match.league }];
  }

  // A match whose kick-off time has come starts.
  kickOff() {
    const now = this.clock();
    const due = this.matches.filter((m) => !m.live && m.kickoff <= now);
    if (!due.length) return this.priceMove();
    const match = this.rng.pick(due);
    this.advance(match);
    return [this.scoreItem(match)];
  }

  // The deltas after `since`, or null when they are no longer (or never were)
  // in the history and the client needs a snapshot.
  deltasAfter(since) {
    if (since > this.seq || since <= 0) return null;
    if (since === this.seq) return [];
    const oldest = this.history.length ? this.history[0].s : this.seq + 1;
    if (since + 1 < oldest) return null;
    return this.history.slice(since + 1 - oldest);
  }

  snapshotItems() { return [...this.items.values()]; }

  digest() {
    const lines = digestLines(this.snapshotItems());
    return { digest: digestOf(lines), lines, seq: this.seq, items: this.items.size };
  }
}

module.exports = { Market, Rng, numText, itemKey, digestLines, digestOf };
