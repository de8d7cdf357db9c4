'use strict';
// Access tokens: random, with an expiry, revocable. The HTTP API issues and
// checks them; the WebSocket feed checks the "token" of "/ws" and listens for
// 'invalid' to close connections whose token expired or was revoked.
const crypto = require('crypto');
const { EventEmitter } = require('events');

const nowSeconds = () => Math.floor(Date.now() / 1000);
// setTimeout holds at most 2^31-1 ms; longer lifetimes are checked on use only.
const MAX_TIMER_MS = 2147483647;

class TokenStore extends EventEmitter {
  constructor({ ttlSeconds = 86400 } = {}) {
    super();
    this.ttlSeconds = ttlSeconds;
    this.tokens = new Map(); // token -> { login, expires, timer }
  }

  issue(login) {
    const token = crypto.randomBytes(24).toString('base64url');
    const entry = { login, expires: nowSeconds() + this.ttlSeconds, timer: null };
    this.tokens.set(token, entry);
    this.arm(token, entry);
    return { token, expires: entry.expires };
  }

  // { login, expires } of a valid token, else null.
  check(token) {
    const entry = typeof token === 'string' ? this.tokens.get(token) : undefined;
    if (!entry || entry.expires <= nowSeconds()) return null;
    return { login: entry.login, expires: entry.expires };
  }

  // The tokens chosen by { token } or by { login } (all of that account).
  // expire and revoke tell 'invalid' listeners unless { quiet: true }: then
  // open feed connections are left to find out at their next connect.
  select(which) {
    if (which && typeof which.token === 'string') return this.tokens.has(which.token) ? [which.token] : [];
    if (which && typeof which.login === 'string')
      return [...this.tokens].filter(([, e]) => e.login === which.login).map(([t]) => t);
    return [];
  }

  expire(which) {
    const chosen = this.select(which);
    for (const t of chosen) {
      const entry = this.tokens.get(t);
      clearTimeout(entry.timer);
      entry.expires = nowSeconds() - 1;
      if (!which.quiet) this.emit('invalid', t, 'expired');
    }
    return chosen.length;
  }

  revoke(which) {
    const chosen = this.select(which);
    for (const t of chosen) {
      clearTimeout(this.tokens.get(t).timer);
      this.tokens.delete(t);
      if (!which.quiet) this.emit('invalid', t, 'revoked');
    }
    return chosen.length;
  }

  arm(token, entry) {
    const ms = (entry.expires - nowSeconds()) * 1000;
    if (ms > MAX_TIMER_MS) return;
    entry.timer = setTimeout(() => this.emit('invalid', token, 'expired'), Math.max(0, ms));
    entry.timer.unref();
  }
}

module.exports = { TokenStore, nowSeconds };
