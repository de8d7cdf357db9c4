'use strict';
// POST /_control/move (loopback only): one quote of the synthetic market moves
// its price or its line by a given amount, sent at once as a deltas frame to
// every live connection, so that tests and demos can make a move that a radar
// rule reports.
//   {m?, mk?, b?, l?, index?, by}   a price: p[index] (default 0) += by
//   {m?, mk?, b?, lineBy}           the line of a main quote: l += lineBy
// m, mk and b pick the quote (default: the first match, "ah", the first
// book); for a ladder market ("ah_all", ...) l picks the rung. Prices are
// decimal odds, kept at 1.01 or more. Answers {ok, item, seq}; 404 when there
// is no such quote, 400 for a request without a finite amount.
const { sendJson } = require('./http');

const round4 = (x) => Math.round(x * 10000) / 10000;

// Installed by lib/feed.js, whose stream it writes into.
function install(ctx) {
  const { router, feed } = ctx;
  const { market } = feed;

  router.route('POST', '/_control/move', ({ res, body }) => {
    const b = body || {};
    const price = Number.isFinite(b.by);
    const line = Number.isFinite(b.lineBy);
    if (price === line) return sendJson(res, 400, { error: 'give one of by and lineBy, a finite number' });
    const mk = typeof b.mk === 'string' ? b.mk : 'ah';
    const ladder = mk.endsWith('_all');
    const base = ladder ? mk.slice(0, -4) : mk;
    const m = typeof b.m === 'string' ? b.m : (market.matches[0] || {}).id;
    const book = typeof b.b === 'string' ? b.b : market.books[0];
    const q = market.mains.find((x) => x.m === m && x.mk === base && x.b === book && x.present);
    const rung = ladder && q && q.ladder ? q.ladder.find((r) => r.l === b.l) : null;
    if (!q || (ladder && (!rung || line))) return sendJson(res, 404, { error: 'no such quote' });

    let item;
    if (line) {
      q.l = round4(q.l + b.lineBy);
      item = market.quoteItem(q);
    } else {
      const target = ladder ? rung : q;
      const k = Number.isInteger(b.index) ? b.index : 0;
      if (k < 0 || k >= target.p.length) return sendJson(res, 404, { error: 'no such price' });
      target.p = target.p.slice();
      target.p[k] = Math.max(1.01, round4(target.p[k] + b.by));
      item = ladder ? { m, mk, b: book, l: rung.l, p: target.p } : market.quoteItem(q);
    }
    const seq = feed.publish([item]);
    sendJson(res, 200, { ok: true, item, seq });
  });
}

module.exports = { install };
