'use strict';
// Server notices: GET /api/notices answers {items:[{id,text}...]} in the
// order they were given, which is newest first. Needs a valid bearer token.
//
// --notices FILE   a JSON array of notices, or an object with "items"
// POST /_control/notices {items:[...]} replaces them (loopback only, through
//                  the control module's guard); the items are served exactly
//                  as given, so a test can also hand the client odd values.
const fs = require('fs');
const { sendJson } = require('./http');
const { bearer } = require('./api');

function itemsOf(data) {
  const items = Array.isArray(data) ? data : data && data.items;
  if (!Array.isArray(items)) throw new Error('notices want an array or {"items": [...]}');
  return items;
}

function install(ctx) {
  const { router, tokens } = ctx;
  if (!tokens) throw new Error('notices need the accounts module first');
  const file = ctx.args.notices;
  let items = typeof file === 'string' ? itemsOf(JSON.parse(fs.readFileSync(file, 'utf8'))) : [];

  router.route('GET', '/api/notices', ({ req, res }) => {
    if (!tokens.check(bearer(req))) return sendJson(res, 401, { error: '登录已失效' });
    sendJson(res, 200, { items });
  });

  router.route('POST', '/_control/notices', ({ res, body }) => {
    try {
      items = itemsOf(body);
    } catch (e) {
      return sendJson(res, 400, { error: e.message });
    }
    sendJson(res, 200, { ok: true, count: items.length });
  });
}

module.exports = { install };
