'use strict';
// Recent games of the synthetic market's teams and their statistics:
//   GET /api/team/form?m=M&side=h|a        {team, name, games: [game...]}, newest first
//   GET /api/team/techs?m=M&side=h|a&n=N   {team, filling, have, total, techs: {mid: {kind: [home, away]}}}
//   GET /api/hist/tech?mid=ID              {kinds: [name...], tech: {period: [{k, h, a}...]}, ev: [{t, m, n, k}...]}
//   POST /_control/teams {fill?}           forget what was filled; `fill` filling replies per team from now on
// Needs a valid bearer token. M is a match of the market (percent-encoded);
// "h" asks for its home team, "a" for its away team.
//
// A game: {d: "yy-MM-dd", lg, home, away, hid, aid, hg, ag, hth, hta, res,
// pan, ou, mid, ch, ca, hcp, hh}. Every result is coded by its sign, for the
// viewed team: 1 won / covered / over, -1 lost / not covered / under, 0 draw
// or push; -2 in pan and ou is no value (a game without a handicap or a total
// line). hcp is the line the home side gives (negative: it receives);
// -1 in hth, hta, ch or ca is a number not given.
//
// Each team has GAMES games, one a week before the match, most in the match's
// league, against the market's other teams; they and their statistics are
// seeded by the team's name, so every request tells the same story, and the
// techs reply and the past-match reply agree. The techs of a team are
// "filled" like a real server that fetches them on first demand: its first
// `--team-fill` (default 2) replies say filling with a growing share of the
// games, the later ones have them all. Some games have no statistics at all.
const { sendJson } = require('./http');
const { bearer } = require('./api');
const { intArg } = require('./args');
const { Rng } = require('./market');
const { hashOf } = require('./history');

const GAMES = 36;
const MAX_N = 30;
const CUPS = ['足总杯', '联赛杯', '友谊赛'];
const PLAYERS = ['Abel', 'Bruno', 'Cole', 'Dario', 'Emre', 'Felix', 'Goran', 'Hugo', 'Ivo', 'Jonas'];
const ID_PATTERN = /^(\d\d-\d\d) (.*) v (.*)$/;
// Names of the statistic kinds, by kind; 11 and 12 are percentages.
const KIND_NAMES = ['角球', '红牌', '黄牌', '危险进攻', '射门', '射正', '进攻', '任意球', '射门不中', '射门被挡',
                    '扑救', '控球率', '传球成功率', '传球', '头球', '犯规', '越位', '换人', '抢断', '过人', '铲球',
                    '射中门框', '关键传球', '界外球'];
const DAY_MS = 86400 * 1000;

const teamId = (name) => (hashOf(name) & 0x7fffffff) || 1;
const sign = (x) => (x > 0 ? 1 : x < 0 ? -1 : 0);
const between = (r, lo, hi) => lo + r.int(hi - lo + 1);
const yymmdd = (ms) => new Date(ms).toISOString().slice(2, 10);

function splitHalves(r, full, percent) {
  if (percent) {
    const first = Math.min(100, Math.max(0, full + between(r, -4, 4)));
    return [first, Math.min(100, Math.max(0, 2 * full - first))];
  }
  const first = Math.round(full * (0.35 + 0.3 * r.next()));
  return [first, full - first];
}

class TeamBook {
  constructor(market, seed) {
    this.market = market;
    this.seed = seed;
    this.fill = 2;
    this.teams = new Map(); // team name -> its games
    this.byMid = new Map(); // mid -> {game, detail}
    this.served = new Map(); // team name -> techs replies so far
    this.nextMid = 700001;
    this.pool = [];
    for (const m of market.matches) {
      const parts = ID_PATTERN.exec(m.id);
      if (parts) this.pool.push(parts[2], parts[3]);
    }
  }

  // {name, league, day} of one side of a match of the market, or null.
  side(matchId, side) {
    const match = this.market.matches.find((m) => m.id === matchId);
    const parts = match && ID_PATTERN.exec(match.id);
    if (!parts) return null;
    return { name: side === 'h' ? parts[2] : parts[3], league: match.league, kickoff: match.kickoff * 1000 };
  }

  gamesOf(team) {
    if (this.teams.has(team.name)) return this.teams.get(team.name);
    const r = new Rng(hashOf(team.name) ^ this.seed);
    const others = this.pool.filter((n) => n !== team.name);
    const me = team.name;
    const games = [];
    for (let i = 0; i < GAMES; i++) {
      const opponent = others.length ? r.pick(others) : `对手 ${i + 1}`;
      const atHome = r.next() < 0.5;
      const [home, away] = atHome ? [me, opponent] : [opponent, me];
      const hg = r.int(4);
      const ag = r.int(4);
      const halves = r.next() < 0.08 ? [-1, -1] : [r.int(hg + 1), r.int(ag + 1)];
      const [mine, theirs] = atHome ? [hg, ag] : [ag, hg];
      const hh = r.next() < 0.85;
      const hcp = hh ? between(r, -6, 6) / 4 : 0;
      const ownLine = atHome ? hcp : -hcp;
      const hasTotal = r.next() < 0.92;
      const total = [2, 2.25, 2.5, 2.5, 2.75, 3][r.int(6)];
      const corners = r.next() < 0.1 ? [-1, -1] : [r.int(11), r.int(11)];
      const game = {
        d: yymmdd(team.kickoff - (i + 1) * 7 * DAY_MS - r.int(3) * DAY_MS),
        lg: r.next() < 0.7 ? team.league : r.pick(CUPS),
        home, away, hid: teamId(home), aid: teamId(away), hg, ag, hth: halves[0], hta: halves[1],
        res: sign(mine - theirs),
        pan: hh ? sign(mine - theirs - ownLine) : -2,
        ou: hasTotal ? sign(hg + ag - total) : -2,
        mid: this.nextMid++, ch: corners[0], ca: corners[1], hcp, hh,
      };
      this.byMid.set(game.mid, { game, detail: null });
      games.push(game);
    }
    this.teams.set(team.name, games);
    return games;
  }

  // The statistics and events of one game; null stats for a game without any.
  detail(mid) {
    const entry = this.byMid.get(mid);
    if (!entry) return null;
    if (entry.detail) return entry.detail;
    const g = entry.game;
    const r = new Rng(hashOf(`${g.home}|${g.away}|${g.d}`) ^ this.seed);
    let stats = null;
    if (r.next() < 0.9) {
      const full = {};
      const side = () => {
        const shots = between(r, 5, 20);
        const on = between(r, 1, Math.min(9, shots));
        const blocked = r.int(shots - on + 1);
        return { 4: shots, 5: on, 9: blocked, 8: shots - on - blocked, 6: between(r, 60, 130),
                 3: between(r, 25, 80), 15: between(r, 7, 18), 2: r.int(5), 1: r.next() < 0.08 ? 1 : 0,
                 16: r.int(6), 23: between(r, 12, 30), 7: between(r, 8, 20), 10: r.int(7),
                 12: between(r, 68, 90), 13: between(r, 250, 600), 14: between(r, 8, 25), 17: between(r, 2, 5) };
      };
      const home = side();
      const away = side();
      home[11] = between(r, 35, 65);
      away[11] = 100 - home[11];
      home[0] = g.ch >= 0 ? g.ch : r.int(11);
      away[0] = g.ca >= 0 ? g.ca : r.int(11);
      for (const k of Object.keys(home)) full[k] = [home[k], away[k]];
      const periods = { 0: full };
      if (r.next() < 0.85) {
        periods[1] = {};
        periods[2] = {};
        for (const k of Object.keys(full)) {
          const percent = k === '11' || k === '12';
          const [h1, h2] = splitHalves(r, full[k][0], percent);
          const [a1, a2] = k === '11' ? [100 - h1, 100 - h2] : splitHalves(r, full[k][1], percent);
          periods[1][k] = [h1, a1];
          periods[2][k] = [h2, a2];
        }
      }
      stats = periods;
    }
    const events = [];
    const goals = (count, firstHalf, team) => {
      for (let i = 0; i < count; i++) {
        const early = firstHalf < 0 ? r.next() < 0.5 : i < firstHalf;
        events.push({ t: team, m: early ? between(r, 1, 45) : between(r, 46, 90), n: r.pick(PLAYERS), k: 6 });
      }
    };
    goals(g.hg, g.hth, g.hid);
    goals(g.ag, g.hta, g.aid);
    if (stats) {
      for (const [team, s] of [[g.hid, 0], [g.aid, 1]]) {
        for (let i = 0; i < stats[0][2][s]; i++) events.push({ t: team, m: between(r, 1, 90), n: r.pick(PLAYERS), k: 9 });
        for (let i = 0; i < stats[0][17][s]; i++) {
          events.push({ t: team, m: between(r, 46, 89), n: `${r.pick(PLAYERS)} ↑ ${r.pick(PLAYERS)} ↓`, k: 10 });
        }
      }
    }
    events.sort((a, b) => a.m - b.m);
    entry.detail = { stats, events };
    return entry.detail;
  }

  // The techs reply of a team: while filling, the newest `have` games.
  techs(team, n) {
    const games = this.gamesOf(team).slice(0, Math.max(1, Math.min(n, MAX_N)));
    const served = this.served.get(team.name) || 0;
    this.served.set(team.name, served + 1);
    const filling = served < this.fill;
    const total = games.length;
    const have = filling ? Math.floor((total * (served + 1)) / (this.fill + 1)) : total;
    const techs = {};
    for (const g of games.slice(0, have)) {
      const d = this.detail(g.mid);
      if (d.stats) techs[g.mid] = d.stats[0];
    }
    return { team: teamId(team.name), filling, have, total, techs };
  }
}

function install(ctx) {
  const { router, tokens, market } = ctx;
  if (!market) return; // the scripted modes have no market
  const book = new TeamBook(market, Number.parseInt(ctx.args.seed, 10) || 1);
  book.fill = Math.max(0, intArg(ctx.args, 'team-fill', 2));

  // The asked team, or an answer already sent.
  const teamOf = (req, res, url) => {
    if (!tokens.check(bearer(req))) return sendJson(res, 401, { error: '登录已失效' });
    const side = url.searchParams.get('side');
    if (side !== 'h' && side !== 'a') return sendJson(res, 400, { error: 'side 只能是 h 或 a' });
    const team = book.side(url.searchParams.get('m') || '', side);
    if (!team) return sendJson(res, 404, { error: '没有这场比赛' });
    return team;
  };

  router.route('GET', '/api/team/form', ({ req, res, url }) => {
    const team = teamOf(req, res, url);
    if (!team) return;
    sendJson(res, 200, { team: teamId(team.name), name: team.name, games: book.gamesOf(team) });
  });

  router.route('GET', '/api/team/techs', ({ req, res, url }) => {
    const team = teamOf(req, res, url);
    if (!team) return;
    sendJson(res, 200, book.techs(team, intArg({ n: url.searchParams.get('n') || undefined }, 'n', MAX_N)));
  });

  router.route('GET', '/api/hist/tech', ({ req, res, url }) => {
    if (!tokens.check(bearer(req))) return sendJson(res, 401, { error: '登录已失效' });
    const mid = Number.parseInt(url.searchParams.get('mid'), 10);
    const d = Number.isFinite(mid) ? book.detail(mid) : null;
    const tech = {};
    if (d && d.stats) {
      for (const [period, kinds] of Object.entries(d.stats)) {
        tech[period] = Object.entries(kinds).map(([k, [h, a]]) => ({ k: Number(k), h, a }));
      }
    }
    sendJson(res, 200, { kinds: KIND_NAMES, tech, ev: d ? d.events : [] });
  });

  router.route('POST', '/_control/teams', ({ res, body }) => {
    book.served.clear();
    if (body && Number.isInteger(body.fill) && body.fill >= 0) book.fill = body.fill;
    sendJson(res, 200, { ok: true, fill: book.fill });
  });
}

module.exports = { install, TeamBook };
