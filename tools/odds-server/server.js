#!/usr/bin/env node
'use strict';
// LuMo's local odds server: the HTTP API and the WebSocket feed on loopback,
// for the integration tests and for running the client locally.
//
// Prints one JSON line {"event":"listening","ports":[...]} on stdout once it
// accepts connections, and exits when its stdin closes (the test that started
// it has gone) or on SIGTERM/SIGINT.
//
// The default mode serves a synthetic market at "/ws" (lib/feed.js,
// lib/market.js). "--mode script" and "--mode raw" turn it into the scripted
// peers of the WebSocket client's tests (lib/wsscript.js, lib/raw.js).
const fs = require('fs');
const http = require('http');
const https = require('https');
const { parseArgs, intArg } = require('./lib/args');
const { Router } = require('./lib/http');

const args = parseArgs(process.argv.slice(2));
const host = typeof args.host === 'string' ? args.host : '127.0.0.1';
const ctx = { args, router: new Router(), servers: [], log: (...a) => {
  if (args.verbose) console.error('[odds-server]', ...a);
} };

// Feature modules register their routes and upgrade handlers on ctx.router.
const modules = ['./lib/control', './lib/accounts', './lib/api', './lib/notices', './lib/feed', './lib/history', './lib/teams', './lib/settle', './lib/wsscript', './lib/raw',
                 './lib/hostile', './lib/vault', './lib/notify'];
for (const m of modules) require(m).install(ctx);

function makeServer() {
  if (ctx.makeServer) return ctx.makeServer(); // a mode that is not HTTP (lib/raw.js)
  const handler = (req, res) => ctx.router.handle(req, res);
  const srv = args['tls-cert']
    ? https.createServer({ cert: fs.readFileSync(args['tls-cert']),
                           key: fs.readFileSync(args['tls-key']) }, handler)
    : http.createServer(handler);
  srv.on('upgrade', (req, socket, head) => ctx.router.handleUpgrade(req, socket, head));
  return srv;
}

function listen(port) {
  return new Promise((resolve, reject) => {
    const srv = makeServer();
    srv.once('error', reject);
    srv.listen(port, host, () => { ctx.servers.push(srv); resolve(srv.address().port); });
  });
}

async function main() {
  const ports = [await listen(intArg(args, 'port', 0))];
  const extra = intArg(args, 'extra-ports', 0);
  for (let i = 0; i < extra; i++) ports.push(await listen(0));
  if (ctx.onListening) ctx.onListening(ports);
  process.stdout.write(JSON.stringify({ event: 'listening', ports }) + '\n');
}

function shutdown() { process.exit(0); }
process.on('SIGTERM', shutdown);
process.on('SIGINT', shutdown);
if (!args['keep-stdin']) {
  process.stdin.on('end', shutdown);
  process.stdin.on('close', shutdown);
  process.stdin.resume();
}

main().catch((e) => { console.error(e); process.exit(1); });
