'use strict';
// Replies and frames that a broken or hostile server sends, for the client's
// robustness tests (loopback control only, through the control module's guard).
//
//   POST /_control/hostile {rules:[rule...]} or one rule
//   POST /_control/hostile-reset     forget the rules and what was served
//   GET  /_control/hostile           {served:[{path, status, bytes, complete}...]}
// A rule {path, method?, count?, ...} answers the next `count` requests of
// that path (every one when count is absent), in one of these ways:
//   redirect: {status, location}   that status with a Location header
//   bodyBytes: n, tail?            200 with n bytes: blanks, then the text tail
//                                  (so '{}' makes it valid JSON), Content-Length set
//   endless: true                  200, chunked, blanks until the client goes
// `bytes` counts the body bytes handed to the socket; `complete` is true once
// the whole body was written, `closed` once the connection has gone.
//
//   POST /_control/hostile-feed {frames: [generator...], selector}
// sends generated text messages to open feed connections, in order, each
// written once the previous one has left (a flood does not sit in memory):
//   {kind: "snapshot", seq, matches, books, repeat?} a synthetic market, repeat times
//   {kind: "books", count, match, seq}           one deltas frame: count bookmakers of one match
//   {kind: "events", count, match, seq}          one deltas frame: an "ev" item of count lines
//   {kind: "text", text, repeat?}                a literal text
const { sendJson } = require('./http');

const CHUNK = Buffer.alloc(64 * 1024, 0x20);

function filler(res, total, tail, done) {
  let left = total - tail.length;
  const pump = () => {
    while (left > 0) {
      const n = Math.min(left, CHUNK.length);
      left -= n;
      done.bytes += n;
      if (!res.write(n === CHUNK.length ? CHUNK : CHUNK.subarray(0, n))) return res.once('drain', pump);
    }
    if (total !== Infinity) {
      done.bytes += tail.length;
      done.complete = true;
      res.end(tail);
    }
  };
  pump();
}

function matchId(k) {
  const day = String(1 + (k % 28)).padStart(2, '0');
  return `05-${day} Home${k} v Away${k}`;
}

const KINDS = ['snapshot', 'books', 'events', 'text'];

function* generate(g) {
  const seq0 = Number(g.seq) || 1;
  const match = g.match || matchId(0);
  switch (g.kind) {
    case 'snapshot': {
      const quotes = [];
      for (let m = 0; m < (g.matches || 600); m++) {
        for (let b = 0; b < (g.books || 30); b++)
          quotes.push({ m: matchId(m), mk: 'ah', b: 'book' + b, l: -0.25 * (m % 8), p: [0.9, 0.98] });
      }
      const text = JSON.stringify({ type: 'snapshot', seq: seq0, quotes });
      for (let r = 0; r < (g.repeat || 1); r++) yield text;
      break;
    }
    case 'books': {
      const items = [];
      for (let b = 0; b < g.count; b++)
        items.push({ s: seq0 + b, q: { m: match, mk: 'ah', b: 'book' + b, l: 0, p: [0.9, 0.98] } });
      yield JSON.stringify({ type: 'deltas', items });
      break;
    }
    case 'events': {
      const lines = [];
      for (let e = 0; e < g.count; e++) lines.push(`${e % 2}|1|${e % 90}|0|Player ${e}`);
      yield JSON.stringify({ type: 'deltas', items: [{ s: seq0, q: { m: match, mk: 'ev', b: '', l: 0, p: [1],
                                                                     i: lines.join('\n') } }] });
      break;
    }
    case 'text':
      for (let r = 0; r < (g.repeat || 1); r++) yield String(g.text || '');
      break;
  }
}

function install(ctx) {
  const { router } = ctx;
  let rules = [];
  let served = [];

  router.intercept((call, next) => {
    const { req, res, url } = call;
    const rule = rules.find((r) => r.path === url.pathname && (!r.method || r.method === req.method)
                            && r.count !== 0);
    if (!rule) return next();
    if (typeof rule.count === 'number') rule.count -= 1;
    const done = { path: url.pathname, status: 200, bytes: 0, complete: false };
    served.push(done);
    if (rule.redirect) {
      done.status = rule.redirect.status;
      const body = Buffer.from(JSON.stringify({ error: 'moved' }));
      res.writeHead(rule.redirect.status, { Location: rule.redirect.location, 'Content-Type': 'application/json',
                                            'Content-Length': body.length });
      done.bytes = body.length;
      done.complete = true;
      res.on('close', () => { done.closed = true; });
      return res.end(body);
    }
    const total = rule.endless ? Infinity : Number(rule.bodyBytes) || 0;
    const tail = Buffer.from(String(rule.tail || ''));
    const headers = { 'Content-Type': 'application/json' };
    if (total !== Infinity) headers['Content-Length'] = total;
    res.writeHead(200, headers);
    res.on('close', () => { done.closed = true; });
    filler(res, total, tail, done);
  });

  router.route('POST', '/_control/hostile', ({ res, body }) => {
    const added = body && Array.isArray(body.rules) ? body.rules : [body];
    if (!added.every((r) => r && typeof r.path === 'string'))
      return sendJson(res, 400, { error: 'a rule needs a path' });
    rules.push(...added.map((r) => ({ ...r })));
    sendJson(res, 200, { ok: true, rules: rules.length });
  });

  router.route('POST', '/_control/hostile-reset', ({ res }) => {
    rules = [];
    served = [];
    sendJson(res, 200, { ok: true });
  });

  router.route('GET', '/_control/hostile', ({ res }) => sendJson(res, 200, { served }));

  router.route('POST', '/_control/hostile-feed', ({ res, body }) => {
    if (!ctx.feed) return sendJson(res, 404, { error: 'no feed in this mode' });
    const frames = body && Array.isArray(body.frames) ? body.frames : [];
    if (!frames.every((g) => g && KINDS.includes(g.kind))) return sendJson(res, 400, { error: 'unknown frame kind' });
    const chosen = ctx.feed.select((body && body.selector) || {});
    // One generator per connection, each frame sent when the last has left.
    for (const c of chosen) {
      const texts = (function* () { for (const g of frames) yield* generate(g); })();
      const sendNext = () => {
        const { value, done } = texts.next();
        if (done || c.ws.readyState !== c.ws.OPEN) return;
        c.ws.send(value, sendNext);
      };
      sendNext();
    }
    sendJson(res, 200, { ok: true, count: chosen.length });
  });
}

module.exports = { install };
