'use strict';
// The account endpoints of the HTTP API: login, token refresh, the account
// record, password change and the server version. Needs the accounts module.
const { sendJson } = require('./http');
const pkg = require('../package.json');

function bearer(req) {
  const m = /^Bearer (.*)$/.exec(req.headers.authorization || '');
  return m ? m[1] : null;
}

function install(ctx) {
  const { router, accounts, tokens } = ctx;
  if (!accounts || !tokens) throw new Error('api needs the accounts module first');
  const version = typeof ctx.args['server-version'] === 'string' ? ctx.args['server-version'] : pkg.version;
  const session = (req) => tokens.check(bearer(req));

  router.route('POST', '/api/login', ({ res, body }) => {
    if (!body || typeof body.login !== 'string' || typeof body.password !== 'string')
      return sendJson(res, 400, { error: '请求格式不对' });
    const account = accounts.verify(body.login, body.password);
    if (!account) return sendJson(res, 401, { error: '账号或密码错误' });
    const { token, expires } = tokens.issue(account.login);
    ctx.log('login', account.login);
    sendJson(res, 200, { token, expires, login: account.login, role: account.role });
  });

  // A new token; the old one stays valid until its own expiry, so a feed
  // connected with it is not cut off by the renewal.
  router.route('POST', '/api/refresh', ({ req, res }) => {
    const s = session(req);
    if (!s) return sendJson(res, 401, { error: '登录已失效' });
    sendJson(res, 200, tokens.issue(s.login));
  });

  router.route('GET', '/api/me', ({ req, res }) => {
    const s = session(req);
    const account = s && accounts.get(s.login);
    if (!account) return sendJson(res, 401, { error: '登录已失效' });
    sendJson(res, 200, account);
  });

  // 401 here means "wrong old password" to the client, so a token that is no
  // longer valid is answered with 403.
  router.route('POST', '/api/password', ({ req, res, body }) => {
    const s = session(req);
    if (!s) return sendJson(res, 403, { error: '登录已失效' });
    if (!body || typeof body.old !== 'string' || typeof body.new !== 'string')
      return sendJson(res, 400, { error: '请求格式不对' });
    if (!accounts.verify(s.login, body.old)) return sendJson(res, 401, { error: '原密码不对' });
    if (body.new.length < 8) return sendJson(res, 400, { error: '新密码至少要 8 位' });
    accounts.setPassword(s.login, body.new);
    sendJson(res, 200, { ok: true });
  });

  router.route('GET', '/api/version', ({ res }) => sendJson(res, 200, { version }));
}

module.exports = { install, bearer };
