'use strict';
// "--mode raw": a plain TCP (or TLS) peer that reads the upgrade request and
// writes scripted bytes, for what a correct WebSocket server never sends:
// wrong accept values, masked or RSV2 frames, non-minimal lengths, unknown
// opcodes, oversized frames, extensions that were not offered.
//
// The request's query gives tag and s (a JSON array of steps). Written bytes
// collect until a step that waits or ends, so a reply and the frames after it
// go out in one write unless a {"wait"} separates them. Steps:
//   {"reply": {"status", "accept": "good"|"bad"|"none", "acceptName",
//              "extensions", "extra": [lines]}}
//   {"frame": {"op", "fin", "rsv1", "rsv2", "rsv3", "mask", "len": 16|64,
//              "data" | "hex" | "fill": {"byte", "count"}, "deflate", "announce"}}
//   {"bytes": hex}, {"fill": {"byte", "count"}}
//   {"wait": ms}, {"trickle": ms} (write what is pending byte by byte)
//   {"end": true} (FIN), {"destroy": true}
//   {"garbage": hex} (with TLS: bytes written beneath the TLS layer)
// Client frames are parsed and reported as {"event": "raw-frame", ...}.
const crypto = require('crypto');
const fs = require('fs');
const net = require('net');
const tls = require('tls');
const zlib = require('zlib');
const { Duplex } = require('stream');
const { report, stepsOf, sleep } = require('./report');

const GUID = '258EAFA5-E914-47DA-95CA-C5AB0DC85B11';

function payloadOf(f) {
  let data;
  if (f.hex !== undefined) data = Buffer.from(f.hex, 'hex');
  else if (f.fill) data = Buffer.alloc(f.fill.count, f.fill.byte);
  else data = Buffer.from(f.data || '', 'utf8');
  if (f.deflate) {
    data = zlib.deflateRawSync(data, { finishFlush: zlib.constants.Z_SYNC_FLUSH });
    data = data.subarray(0, data.length - 4);
  }
  return data;
}

function frameBytes(f) {
  const payload = f.announce !== undefined ? Buffer.alloc(0) : payloadOf(f);
  const len = f.announce !== undefined ? f.announce : payload.length;
  let b0 = (f.op === undefined ? 1 : f.op) & 0x0f;
  if (f.fin !== false) b0 |= 0x80;
  if (f.rsv1) b0 |= 0x40;
  if (f.rsv2) b0 |= 0x20;
  if (f.rsv3) b0 |= 0x10;
  const form = f.len || (len < 126 ? 7 : len < 65536 ? 16 : 64);
  let head;
  if (form === 7) {
    head = Buffer.from([b0, len]);
  } else if (form === 16) {
    head = Buffer.alloc(4);
    head[0] = b0; head[1] = 126; head.writeUInt16BE(len, 2);
  } else {
    head = Buffer.alloc(10);
    head[0] = b0; head[1] = 127; head.writeBigUInt64BE(BigInt(len), 2);
  }
  if (!f.mask) return Buffer.concat([head, payload]);
  head[1] |= 0x80;
  const key = crypto.randomBytes(4);
  const masked = Buffer.from(payload);
  for (let i = 0; i < masked.length; i++) masked[i] ^= key[i & 3];
  return Buffer.concat([head, key, masked]);
}

function replyBytes(r, key) {
  const lines = [r.status || 'HTTP/1.1 101 Switching Protocols', 'Upgrade: websocket',
                 'Connection: Upgrade'];
  const accept = crypto.createHash('sha1').update(key + GUID).digest('base64');
  const name = r.acceptName || 'Sec-WebSocket-Accept';
  if (r.accept === 'bad') lines.push(name + ': ' + accept.slice(1) + 'A');
  else if (r.accept !== 'none') lines.push(name + ': ' + accept);
  if (r.extensions !== undefined) lines.push('Sec-WebSocket-Extensions: ' + r.extensions);
  for (const l of r.extra || []) lines.push(l);
  return Buffer.from(lines.join('\r\n') + '\r\n\r\n', 'latin1');
}

// Client frames after the upgrade, reported one by one.
function parseClientFrames(conn) {
  for (;;) {
    const b = conn.buf;
    if (b.length < 2) return;
    const masked = (b[1] & 0x80) !== 0;
    let len = b[1] & 0x7f;
    let off = 2;
    let form = 7;
    if (len === 126) {
      if (b.length < 4) return;
      len = b.readUInt16BE(2); off = 4; form = 16;
    } else if (len === 127) {
      if (b.length < 10) return;
      len = Number(b.readBigUInt64BE(2)); off = 10; form = 64;
    }
    const keyLen = masked ? 4 : 0;
    if (b.length < off + keyLen + len) return;
    const payload = Buffer.from(b.subarray(off + keyLen, off + keyLen + len));
    if (masked) for (let i = 0; i < len; i++) payload[i] ^= b[off + (i & 3)];
    conn.buf = b.subarray(off + keyLen + len);
    const ev = { event: 'raw-frame', tag: conn.tag, op: b[0] & 0x0f, fin: (b[0] & 0x80) !== 0,
                 rsv: (b[0] >> 4) & 7, masked, form, len, hex: payload.toString('hex') };
    if (ev.op === 8 && len >= 2) {
      ev.code = payload.readUInt16BE(0);
      ev.reason = payload.subarray(2).toString('utf8');
    }
    report(ev);
  }
}

async function play(conn, steps) {
  let pending = [];
  const flush = () => {
    if (pending.length) conn.io.write(Buffer.concat(pending));
    pending = [];
  };
  for (const st of steps) {
    if (st.reply) pending.push(replyBytes(st.reply, conn.key));
    else if (st.frame) pending.push(frameBytes(st.frame));
    else if (st.bytes !== undefined) pending.push(Buffer.from(st.bytes, 'hex'));
    else if (st.fill) pending.push(Buffer.alloc(st.fill.count, st.fill.byte));
    else if (st.wait !== undefined) { flush(); await sleep(st.wait); }
    else if (st.trickle !== undefined) {
      const all = Buffer.concat(pending);
      pending = [];
      for (let i = 0; i < all.length; i++) { conn.io.write(all.subarray(i, i + 1)); await sleep(st.trickle); }
    } else if (st.end) { flush(); conn.io.end(); }
    else if (st.destroy) { flush(); conn.io.destroy(); }
    else if (st.garbage !== undefined) { flush(); await sleep(20); conn.tcp.write(Buffer.from(st.garbage, 'hex')); }
    else throw new Error('unknown step ' + JSON.stringify(st));
  }
  flush();
}

function handle(io, tcp) {
  const conn = { io, tcp, buf: Buffer.alloc(0), upgraded: false, tag: '', key: '' };
  io.on('error', () => {});
  tcp.on('error', () => {});
  io.on('data', (d) => {
    conn.buf = Buffer.concat([conn.buf, d]);
    if (!conn.upgraded) {
      const end = conn.buf.indexOf('\r\n\r\n');
      if (end < 0) return;
      const head = conn.buf.subarray(0, end).toString('latin1');
      conn.buf = conn.buf.subarray(end + 4);
      conn.upgraded = true;
      const lines = head.split('\r\n');
      const target = (lines[0] || '').split(' ')[1] || '/';
      const url = new URL(target, 'http://localhost');
      conn.tag = url.searchParams.get('tag') || '';
      for (const l of lines) {
        const m = /^sec-websocket-key:\s*(.*)$/i.exec(l);
        if (m) conn.key = m[1].trim();
      }
      report({ event: 'raw-request', tag: conn.tag, head });
      let steps;
      try {
        steps = stepsOf(url);
      } catch (e) {
        report({ event: 'raw-bad-script', tag: conn.tag, error: String(e.message) });
        io.destroy();
        return;
      }
      play(conn, steps)
        .then(() => report({ event: 'raw-done', tag: conn.tag }))
        .catch((e) => report({ event: 'raw-step-failed', tag: conn.tag, error: String(e.message) }));
    }
    parseClientFrames(conn);
  });
  io.on('close', () => report({ event: 'raw-closed', tag: conn.tag }));
}

// TLS runs over a stream that forwards to the TCP socket, so that a step can
// still write beneath the TLS layer.
function wrapTls(tcp, context) {
  const duplex = new Duplex({
    read() {},
    write(chunk, enc, cb) { tcp.write(chunk, cb); },
    final(cb) { tcp.end(); cb(); },
    destroy(err, cb) { tcp.destroy(); cb(err); },
  });
  tcp.on('data', (d) => duplex.push(d));
  tcp.on('end', () => duplex.push(null));
  tcp.on('close', () => duplex.destroy());
  return new tls.TLSSocket(duplex, { isServer: true, secureContext: context });
}

function install(ctx) {
  if (ctx.args.mode !== 'raw') return;
  const context = ctx.args['tls-cert']
    ? tls.createSecureContext({ cert: fs.readFileSync(ctx.args['tls-cert']),
                                key: fs.readFileSync(ctx.args['tls-key']) })
    : null;
  ctx.makeServer = () => net.createServer((tcp) => {
    tcp.setNoDelay(true);
    if (context) handle(wrapTls(tcp, context), tcp);
    else handle(tcp, tcp);
  });
}

module.exports = { install };
