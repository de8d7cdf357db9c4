'use strict';
// Accounts and tokens. Accounts come only from the command line
// (--account login:password, repeatable; --role login:role) or from a JSON
// file (--accounts-file: [{"login","password","role"}]); there is no built-in
// account. --token-ttl sets the token lifetime in seconds.
const fs = require('fs');
const { intArg } = require('./args');
const { TokenStore } = require('./tokens');

const list = (v) => (v === undefined || v === true ? [] : [].concat(v));

class Accounts {
  constructor() { this.byLogin = new Map(); }

  add(login, password, role = 'user') {
    if (!login) throw new Error('account without a login');
    this.byLogin.set(login, { password: String(password), role: String(role) });
  }

  // The account when login and password match, else null.
  verify(login, password) {
    const a = this.byLogin.get(login);
    return a && typeof password === 'string' && a.password === password ? { login, role: a.role } : null;
  }

  get(login) {
    const a = this.byLogin.get(login);
    return a ? { login, role: a.role } : null;
  }

  setPassword(login, password) { this.byLogin.get(login).password = password; }
}

function loadAccounts(args) {
  const accounts = new Accounts();
  for (const file of list(args['accounts-file'])) {
    const data = JSON.parse(fs.readFileSync(file, 'utf8'));
    for (const a of Array.isArray(data) ? data : data.accounts || []) accounts.add(a.login, a.password, a.role);
  }
  for (const entry of list(args.account)) {
    const colon = String(entry).indexOf(':');
    if (colon <= 0) throw new Error('--account wants login:password');
    accounts.add(entry.slice(0, colon), entry.slice(colon + 1));
  }
  for (const entry of list(args.role)) {
    const colon = String(entry).lastIndexOf(':');
    const login = entry.slice(0, colon);
    if (colon <= 0 || !accounts.byLogin.has(login)) throw new Error('--role wants a known login:role, got login ' + JSON.stringify(login));
    accounts.byLogin.get(login).role = entry.slice(colon + 1);
  }
  return accounts;
}

function install(ctx) {
  ctx.accounts = loadAccounts(ctx.args);
  ctx.tokens = new TokenStore({ ttlSeconds: intArg(ctx.args, 'token-ttl', 86400) });
}

module.exports = { install, Accounts, loadAccounts };
