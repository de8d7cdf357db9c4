'use strict';
// Test control, answered on loopback connections only:
//   POST /_control/force    {rules:[rule...]} or one rule: scripted replies
//   POST /_control/reset    forget rules and the request log
//   GET  /_control/requests {requests:[{method,url,headers,body,port}...]}
//   POST /_control/expire   {token} or {login}, quiet?: make tokens expire now
//   POST /_control/revoke   {token} or {login}, quiet?: revoke tokens
//                           (quiet: open feed connections are not closed)
// A rule: {path, method?, port?, status?, json?, body?, contentType?,
// delayMs?, hang?, count?}. It applies to the next `count` requests of that
// path (every one when count is absent), on one listening port when given. With a status it answers in place of the
// route (json as JSON, else body as text); with only delayMs the route answers
// late; with hang nothing answers until the client gives up.
const { sendJson } = require('./http');

const isLoopback = (addr) => /^(127\.|::1$|::ffff:127\.)/.test(addr || '');

function install(ctx) {
  const { router } = ctx;
  let rules = [];
  let requests = [];

  router.intercept((call, next) => {
    const { req, res, url, raw } = call;
    if (url.pathname.startsWith('/_control/')) {
      if (!isLoopback(req.socket.remoteAddress)) return sendJson(res, 403, { error: 'forbidden' });
      return next();
    }
    const port = req.socket.localPort;
    requests.push({ method: req.method, url: req.url, headers: req.headers, body: raw, port });
    const rule = rules.find((r) => r.path === url.pathname && (!r.method || r.method === req.method)
                            && (r.port === undefined || r.port === port) && r.count !== 0);
    if (!rule) return next();
    if (typeof rule.count === 'number') rule.count -= 1;
    if (rule.hang) return;
    const act = () => {
      if (res.destroyed || req.socket.destroyed) return;
      if (rule.status === undefined) return next();
      const headers = {};
      let body;
      if (rule.json !== undefined) {
        body = Buffer.from(JSON.stringify(rule.json));
        headers['Content-Type'] = rule.contentType || 'application/json; charset=utf-8';
      } else {
        body = Buffer.from(String(rule.body ?? ''));
        headers['Content-Type'] = rule.contentType || 'text/html; charset=utf-8';
      }
      headers['Content-Length'] = body.length;
      res.writeHead(rule.status, headers);
      res.end(body);
    };
    if (rule.delayMs > 0) setTimeout(act, rule.delayMs);
    else act();
  });

  router.route('POST', '/_control/force', ({ res, body }) => {
    const added = body && Array.isArray(body.rules) ? body.rules : [body];
    if (!added.every((r) => r && typeof r.path === 'string'))
      return sendJson(res, 400, { error: 'a rule needs a path' });
    rules.push(...added.map((r) => ({ ...r })));
    sendJson(res, 200, { ok: true, rules: rules.length });
  });

  router.route('POST', '/_control/reset', ({ res }) => {
    rules = [];
    requests = [];
    sendJson(res, 200, { ok: true });
  });

  router.route('GET', '/_control/requests', ({ res }) => sendJson(res, 200, { requests }));

  for (const op of ['expire', 'revoke']) {
    router.route('POST', '/_control/' + op, ({ res, body }) => {
      if (!ctx.tokens) return sendJson(res, 404, { error: 'no token store' });
      sendJson(res, 200, { ok: true, count: ctx.tokens[op](body || {}) });
    });
  }
}

module.exports = { install };
