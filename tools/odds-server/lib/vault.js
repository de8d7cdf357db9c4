'use strict';
// GET "/api/vault/key": the account's server key for the client's local
// research store, 64 hexadecimal digits, the same for one login as long as
// the server's secret stays (--vault-secret TEXT; without it a secret drawn
// at start, so a restarted server hands out new keys and the client falls
// back on the password). Needs the accounts and tokens modules.
const crypto = require('crypto');
const { sendJson } = require('./http');
const { bearer } = require('./api');

function install(ctx) {
  const { router, tokens } = ctx;
  if (!tokens) throw new Error('vault needs the tokens module first');
  const secret = typeof ctx.args['vault-secret'] === 'string'
    ? ctx.args['vault-secret'] : crypto.randomBytes(32).toString('hex');

  router.route('GET', '/api/vault/key', ({ req, res }) => {
    const s = tokens.check(bearer(req));
    if (!s) return sendJson(res, 401, { error: '登录已失效' });
    const key = crypto.createHmac('sha256', secret).update(`vault:${s.login}`).digest('hex');
    sendJson(res, 200, { key, login: s.login });
  });
}

module.exports = { install };
