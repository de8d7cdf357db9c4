'use strict';
// "--mode script": a WebSocket peer at "/ws" built on the ws package, for the
// client's tests. Each connection plays the steps of its URL and reports what
// the client did (pings, pongs, close) as JSON lines.
//
// Query items: tag (echoed in every report), deflate ("0" off, "1" on with
// context takeover, "nocontext" on without server context takeover),
// pong ("auto", "none" = never answer, "wrong" = answer with another payload),
// s (the steps, a JSON array). Steps, run in order:
//   {"text": "...", "repeat": n, "compress": false}   one text message
//   {"binary": "..."}                                  one binary message
//   {"frag": "...", "binary": false}                   a fragment without FIN;
//                                                      the next text/binary ends it
//   {"ping": "..."}, {"wait": ms}, {"waitPing": true}
//   {"close": code | null, "reason": "..."}            null: a close frame without payload
//   {"drop": true}                                     destroy the TCP connection
const { WebSocketServer } = require('ws');
const { report, stepsOf, sleep } = require('./report');

const servers = new Map();

function serverFor(deflate, autoPong) {
  const key = deflate + '/' + autoPong;
  if (!servers.has(key)) {
    let perMessageDeflate = false;
    if (deflate === '1' || deflate === 'nocontext') {
      perMessageDeflate = { threshold: 0, serverNoContextTakeover: deflate === 'nocontext' };
    }
    const wss = new WebSocketServer({ noServer: true, perMessageDeflate, autoPong,
                                      maxPayload: 128 * 1024 * 1024 });
    // Keep the extensions line of the reply, for the report of the connection.
    wss.on('headers', (headers, req) => {
      const line = headers.find((h) => /^sec-websocket-extensions:/i.test(h));
      req.negotiated = line ? line.slice(line.indexOf(':') + 1).trim() : '';
    });
    servers.set(key, wss);
  }
  return servers.get(key);
}

function send(ws, data, options) {
  return new Promise((resolve, reject) => {
    ws.send(data, options, (err) => (err ? reject(err) : resolve()));
  });
}

async function play(ws, steps, state) {
  for (const st of steps) {
    if ('text' in st || 'binary' in st || 'frag' in st) {
      const binary = 'binary' in st || !!(('frag' in st) && st.binary);
      let data = 'text' in st ? st.text : 'binary' in st ? st.binary : st.frag;
      if (st.repeat) data = data.repeat(st.repeat);
      await send(ws, binary ? Buffer.from(data) : data,
                 { binary, fin: !('frag' in st), compress: st.compress !== false });
    } else if ('ping' in st) {
      ws.ping(st.ping);
    } else if ('wait' in st) {
      await sleep(st.wait);
    } else if ('waitPing' in st) {
      if (state.pings === 0) await new Promise((resolve) => { state.onPing = resolve; });
    } else if ('close' in st) {
      if (st.close === null) ws.close();
      else ws.close(st.close, st.reason || '');
    } else if ('drop' in st) {
      ws.terminate();
    } else {
      throw new Error('unknown step ' + JSON.stringify(st));
    }
  }
}

function install(ctx) {
  if (ctx.args.mode !== 'script') return;
  ctx.router.upgrade('/ws', (req, socket, head, url) => {
    const tag = url.searchParams.get('tag') || '';
    const pong = url.searchParams.get('pong') || 'auto';
    let steps;
    try {
      steps = stepsOf(url);
    } catch (e) {
      report({ event: 'ws-bad-script', tag, error: String(e.message) });
      socket.destroy();
      return;
    }
    const wss = serverFor(url.searchParams.get('deflate') || '0', pong === 'auto');
    wss.handleUpgrade(req, socket, head, (ws) => {
      const state = { pings: 0, onPing: null };
      report({ event: 'ws-open', tag, offered: req.headers['sec-websocket-extensions'] || '',
               negotiated: req.negotiated || '', host: req.headers.host || '' });
      ws.on('ping', (data) => {
        state.pings++;
        report({ event: 'ws-ping', tag, data: data.toString('latin1') });
        if (pong === 'wrong') ws.pong(Buffer.concat([Buffer.from('x'), data]));
        if (state.onPing) { const f = state.onPing; state.onPing = null; f(); }
      });
      ws.on('pong', (data) => report({ event: 'ws-pong', tag, data: data.toString('latin1') }));
      ws.on('error', (e) => report({ event: 'ws-error', tag, error: String(e.message) }));
      ws.on('close', (code, reason) => report({ event: 'ws-close', tag, code,
                                                reason: reason.toString('utf8'),
                                                reasonBytes: reason.length }));
      play(ws, steps, state)
        .then(() => report({ event: 'ws-done', tag }))
        .catch((e) => report({ event: 'ws-step-failed', tag, error: String(e.message) }));
    });
  });
}

module.exports = { install };
