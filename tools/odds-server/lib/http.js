'use strict';
// A tiny router shared by the modules: exact path per method, JSON in and out.

function sendJson(res, status, obj, headers = {}) {
  const body = Buffer.from(JSON.stringify(obj));
  res.writeHead(status, { 'Content-Type': 'application/json; charset=utf-8',
                          'Content-Length': body.length, ...headers });
  res.end(body);
}

class Router {
  constructor() {
    this.routes = new Map();
    this.upgrades = new Map();
    this.interceptors = [];
  }
  route(method, path, handler) { this.routes.set(method + ' ' + path, handler); }
  upgrade(path, handler) { this.upgrades.set(path, handler); }
  // fn(call, next) sees every request once its body is read, before routing;
  // it answers itself or calls next().
  intercept(fn) { this.interceptors.push(fn); }

  handle(req, res) {
    const url = new URL(req.url, 'http://localhost');
    const handler = this.routes.get(req.method + ' ' + url.pathname);
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => {
      const raw = Buffer.concat(chunks).toString('utf8');
      let body = null;
      if (raw.length) {
        try { body = JSON.parse(raw); } catch { body = undefined; }
      }
      const call = { req, res, url, raw, body };
      const dispatch = () => {
        if (!handler) return sendJson(res, 404, { error: 'not found' });
        try {
          handler(call);
        } catch (e) {
          sendJson(res, 500, { error: String(e && e.message || e) });
        }
      };
      let i = 0;
      const next = () => (i < this.interceptors.length ? this.interceptors[i++](call, next) : dispatch());
      next();
    });
  }

  handleUpgrade(req, socket, head) {
    const url = new URL(req.url, 'http://localhost');
    const handler = this.upgrades.get(url.pathname);
    if (!handler) {
      socket.end('HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n');
      return;
    }
    handler(req, socket, head, url);
  }
}

module.exports = { Router, sendJson };
