'use strict';
// Push relay stand-in: POST /api/notify {title, text, telegram?, email?}
// answers {results:{<channel>: ""|failure text}} for each channel the body
// names, and sends nothing anywhere. Needs a valid bearer token.
//
// GET  /_control/notify  {received:[body...]} every push body, oldest first
// POST /_control/notify  {results:{telegram?, email?}} the answer per channel
//                        from now on (a value other than a string is served
//                        as given; a channel left out succeeds); {} resets.
// Late answers come from the control module's delayMs rules.
const { sendJson } = require('./http');
const { bearer } = require('./api');

function install(ctx) {
  const { router, tokens } = ctx;
  if (!tokens) throw new Error('notify needs the accounts module first');
  let received = [];
  let answers = {};

  router.route('POST', '/api/notify', ({ req, res, body }) => {
    if (!tokens.check(bearer(req))) return sendJson(res, 401, { error: '登录已失效' });
    if (!body || typeof body !== 'object') return sendJson(res, 400, { error: 'bad body' });
    received.push(body);
    const results = {};
    for (const channel of ['telegram', 'email']) {
      if (body[channel] !== undefined) results[channel] = channel in answers ? answers[channel] : '';
    }
    sendJson(res, 200, { results });
  });

  router.route('GET', '/_control/notify', ({ res }) => sendJson(res, 200, { received }));
  router.route('POST', '/_control/notify', ({ res, body }) => {
    answers = body && typeof body.results === 'object' && body.results ? { ...body.results } : {};
    if (!body || !body.results) received = [];
    sendJson(res, 200, { ok: true });
  });
}

module.exports = { install };
