'use strict';
// The live feed of the default mode at "/ws" (query items token, device,
// since): a snapshot or the missed deltas on connect, then numbered deltas
// frames as the synthetic market moves, "books" on connect and "fresh" now
// and then. A token that expires or is revoked closes its connections with
// 1008; an invalid token is refused with HTTP 401 at the upgrade.
//
// Flags: --matches n, --books n, --ladder n, --seed n (the market);
// --rate items/s (0: quiet until /_control/stream), --frame-ms ms,
// --history n (deltas kept for resumes), --fresh-ms ms (0: none),
// --deflate 0|1, --stamp (each deltas frame starts with a "stat" item of
// match "~clock" whose first value is the send time in epoch ms, fractional),
// --audit share (that share of the stream adds a never-changed entry, an
// opening of match "~audit", so that a lost item shows in the digest),
// --device-limit n (more devices of one login are kicked with "device limit"),
// --one-per-device (a second connection of a device kicks the first with
// "logged in elsewhere").
//
// Control (loopback only). A selector {id, device, login} picks open
// connections; an empty one picks all of them.
//   GET  /_control/digest[?lines=1]  {digest, seq, items, lines?} of the model
//   GET  /_control/feed              {seq, open: [...], opened, refused}
//   POST /_control/stream {rate?, paused?, end?}   end: no more items, ever
//   POST /_control/drop   {selector}               destroy the TCP connections
//   POST /_control/close  {code, reason, selector} close frames
//   POST /_control/kick   {reason, selector}       close with 1008
//   POST /_control/stall  {selector, fresh?}       stop sending and answering
//                         pings; fresh: connections opened from now on too
//   POST /_control/unstall {}                      new connections behave again
//   POST /_control/resync {selector}               send {"type":"resync"}
//   POST /_control/send   {text, repeat? | texts: [...], then?: "end"|"drop",
//                         selector}                raw text messages
//   POST /_control/refuse {count, status?}         answer the next upgrades
//                                                  with an HTTP error
// Every upgrade and close is reported on stdout with tag "feed":
// {"event":"feed-open"|"feed-refused"|"feed-close", ...}; a close reports the
// peer's close code and reason and, when the server ended it, what it sent
// (sentCode, sentReason; 0 and "dropped" for a destroyed connection).
const { WebSocketServer } = require('ws');
const { intArg } = require('./args');
const { sendJson } = require('./http');
const { report } = require('./report');
const { Market } = require('./market');

const now = () => performance.timeOrigin + performance.now();

function install(ctx) {
  if (ctx.args.mode) return; // the scripted modes have their own "/ws"
  const { args, router, tokens } = ctx;
  if (!tokens) throw new Error('feed needs the accounts module first');

  const market = new Market({
    seed: intArg(args, 'seed', 1), matches: intArg(args, 'matches', 30), books: intArg(args, 'books', 6),
    ladder: intArg(args, 'ladder', 5), historyLimit: intArg(args, 'history', 20000),
    audit: Number.parseFloat(args.audit) || 0,
  });
  ctx.market = market; // lib/history.js serves what this feed sends
  const books = market.books.map((b) => ({ b, n: b }));
  const stream = { rate: intArg(args, 'rate', 50), paused: false, ended: false, carry: 0 };
  const frameMs = Math.max(1, intArg(args, 'frame-ms', 50));
  const freshMs = intArg(args, 'fresh-ms', 2000);
  const stamp = !!args.stamp;
  const deviceLimit = intArg(args, 'device-limit', 0);
  const onePerDevice = !!args['one-per-device'];
  const deflate = intArg(args, 'deflate', 1) !== 0;
  const wss = new WebSocketServer({ noServer: true, autoPong: false, maxPayload: 1 << 20,
                                    perMessageDeflate: deflate ? { threshold: 256 } : false });

  const conns = new Map(); // id -> connection
  let nextId = 1;
  let opened = 0;
  let refused = 0;
  let refuse = { count: 0, status: 503 };
  let stallFresh = false;

  const openConns = () => [...conns.values()].filter((c) => c.ws.readyState === c.ws.OPEN);
  const select = (sel = {}) => openConns().filter((c) =>
    (sel.id === undefined || c.id === sel.id) && (sel.device === undefined || c.device === sel.device)
    && (sel.login === undefined || c.login === sel.login));
  ctx.feed = { select };

  function send(c, frame) {
    if (c.stalled || c.ws.readyState !== c.ws.OPEN) return;
    c.ws.send(typeof frame === 'string' ? frame : JSON.stringify(frame));
  }

  function close(c, code, reason) {
    if (c.ws.readyState !== c.ws.OPEN) return;
    c.sent = { sentCode: code, sentReason: reason };
    c.ws.close(code, reason);
  }

  function drop(c) {
    c.sent = { sentCode: 0, sentReason: 'dropped' };
    c.ws.terminate();
  }

  // A connection gets the bookmakers, then either the deltas it missed or the
  // whole market, and from then on every deltas frame.
  // Returns what was served and its size in UTF-16 code units.
  function greet(c) {
    send(c, { type: 'books', items: books });
    const missed = market.deltasAfter(c.since);
    let chars = 0;
    if (missed) {
      for (let i = 0; i < missed.length; i += 2000) {
        const text = JSON.stringify({ type: 'deltas', items: missed.slice(i, i + 2000) });
        chars += text.length;
        send(c, text);
      }
    } else {
      const text = JSON.stringify({ type: 'snapshot', seq: market.seq, quotes: market.snapshotItems() });
      chars = text.length;
      send(c, text);
    }
    c.live = true;
    return { served: missed ? 'resume' : 'snapshot', chars };
  }

  function refuseUpgrade(socket, status, why, info) {
    refused++;
    report({ event: 'feed-refused', tag: 'feed', status, why, t: now(), ...info });
    const text = status === 401 ? 'Unauthorized' : 'Service Unavailable';
    socket.end(`HTTP/1.1 ${status} ${text}\r\nContent-Length: 0\r\nConnection: close\r\n\r\n`);
  }

  router.upgrade('/ws', (req, socket, head, url) => {
    const token = url.searchParams.get('token') || '';
    const device = url.searchParams.get('device') || '';
    const sinceText = url.searchParams.get('since');
    const since = sinceText === null ? 0 : Number.parseInt(sinceText, 10) || 0;
    const info = { device, since: sinceText === null ? null : since, port: req.socket.localPort };
    if (refuse.count > 0) {
      refuse.count--;
      return refuseUpgrade(socket, refuse.status, 'refused', info);
    }
    const session = tokens.check(token);
    if (!session) return refuseUpgrade(socket, 401, 'token', info);
    wss.handleUpgrade(req, socket, head, (ws) => {
      const c = { id: nextId++, ws, token, login: session.login, device, since, live: false,
                  stalled: stallFresh };
      conns.set(c.id, c);
      opened++;
      ws.on('ping', (data) => { if (!c.stalled) ws.pong(data); });
      ws.on('error', () => {});
      ws.on('close', (code, reason) => {
        conns.delete(c.id);
        report({ event: 'feed-close', tag: 'feed', id: c.id, device, code, reason: reason.toString('utf8'),
                 ...(c.sent || {}) });
      });
      const { served, chars } = c.stalled ? { served: 'stalled', chars: 0 } : greet(c);
      report({ event: 'feed-open', tag: 'feed', id: c.id, login: c.login, served, chars, t: now(), ...info });
      if (onePerDevice) {
        for (const o of select({ device, login: c.login })) if (o !== c) close(o, 1008, 'logged in elsewhere');
      }
      if (deviceLimit > 0) {
        const devices = new Set(select({ login: c.login }).map((o) => o.device));
        if (devices.size > deviceLimit) close(c, 1008, `device limit (${deviceLimit}) reached`);
      }
    });
  });

  tokens.on('invalid', (token, why) => {
    for (const c of openConns()) if (c.token === token) close(c, 1008, 'token ' + why);
  });

  const tick = setInterval(() => {
    if (stream.paused || stream.ended || stream.rate <= 0) return;
    stream.carry += (stream.rate * frameMs) / 1000;
    const count = Math.floor(stream.carry);
    if (count < 1) return;
    stream.carry -= count;
    const marker = stamp ? market.record({ m: '~clock', mk: 'stat', b: '', l: 0, p: [0] }) : null;
    const items = market.next(count);
    if (marker) {
      marker.q.p[0] = now();
      items.unshift(marker);
    }
    const text = JSON.stringify({ type: 'deltas', items });
    for (const c of openConns()) if (c.live) send(c, text);
  }, frameMs);
  tick.unref();

  // Other modules put items of their own into the stream.
  Object.assign(ctx.feed, {
    market,
    publish(qs) {
      const text = JSON.stringify({ type: 'deltas', items: qs.map((q) => market.record(q)) });
      for (const c of openConns()) if (c.live) send(c, text);
      return market.seq;
    },
  });
  require('./move').install(ctx);

  if (freshMs > 0) {
    const fresh = setInterval(() => {
      const obj = {};
      market.books.forEach((b, k) => { obj[b] = { age: 1 + k, avg: 2 + k }; });
      for (const c of openConns()) if (c.live) send(c, { type: 'fresh', books: obj });
    }, freshMs);
    fresh.unref();
  }

  const control = (path, fn) => router.route('POST', '/_control/' + path, ({ res, body }) => {
    const b = body || {};
    sendJson(res, 200, { ok: true, ...fn(b) });
  });

  router.route('GET', '/_control/digest', ({ res, url }) => {
    const d = market.digest();
    if (url.searchParams.get('lines') !== '1') delete d.lines;
    sendJson(res, 200, d);
  });

  router.route('GET', '/_control/feed', ({ res }) => {
    sendJson(res, 200, { seq: market.seq, opened, refused,
                         open: openConns().map((c) => ({ id: c.id, login: c.login, device: c.device,
                                                         since: c.since, stalled: c.stalled })) });
  });

  control('stream', (b) => {
    if (typeof b.rate === 'number') stream.rate = b.rate;
    if (typeof b.paused === 'boolean') stream.paused = b.paused;
    if (b.end) stream.ended = true;
    return { seq: market.seq, ended: stream.ended };
  });

  const each = (b, fn) => {
    const chosen = select(b);
    chosen.forEach(fn);
    return { count: chosen.length, seq: market.seq };
  };
  control('drop', (b) => each(b, drop));
  control('close', (b) => each(b, (c) => close(c, b.code || 1000, b.reason || '')));
  control('kick', (b) => each(b, (c) => close(c, 1008, b.reason || '')));
  control('stall', (b) => {
    if (b.fresh) stallFresh = true;
    return each(b, (c) => { c.stalled = true; });
  });
  control('unstall', () => { stallFresh = false; return {}; });
  control('resync', (b) => each(b, (c) => send(c, { type: 'resync' })));
  // Raw texts in order; then "end" closes the TCP connection once they are
  // written (no close frame), "drop" destroys it at once.
  control('send', (b) => {
    const texts = Array.isArray(b.texts) ? b.texts.map(String) : [String(b.text || '').repeat(b.repeat || 1)];
    return each(b, (c) => texts.forEach((t, i) => {
      const last = i === texts.length - 1;
      c.ws.send(t, () => {
        if (!last) return;
        if (b.then === 'end') c.ws._socket.end();
        else if (b.then === 'drop') drop(c);
      });
    }));
  });
  control('refuse', (b) => {
    refuse = { count: b.count || 0, status: b.status || 503 };
    return {};
  });
}

module.exports = { install };
