// The server side of a browser test: a temporary data root made with the build's tools (users,
// connections, fake server processes) and a lighttpd of the test's own serving the page and entry.cgi
// on a free port of 127.0.0.1. Its listening socket is bound here and handed over by socket
// activation, so requests can be sent at once; stop() ends lighttpd and every fake server, and an
// exit handler does so too when the test process ends without it.
import {execFile, spawn} from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import {fileURLToPath} from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
export const SOURCE_DIR = process.env.KALO_SOURCE_DIR || path.resolve(here, '../../..');
export const BUILD_DIR = process.env.KALO_BUILD_DIR || path.join(SOURCE_DIR, 'build');

const STOP_WAIT_MS = 5000;
// A backstop only: lighttpd shuts itself down after this long without requests, should the test
// process die before it can stop it.
const IDLE_SHUTDOWN_SECONDS = 300;
// Fake servers end by themselves after this long, for the same reason.
const FAKE_LIFETIME_SECONDS = 600;

// Every child still running when the process exits is killed, and the roots of sites that were not
// stopped are removed; the sets empty as children end and sites stop.
const running = new Set();
const openRoots = new Set();
process.on('exit', () => {
  for (const child of running) {
    try {
      child.kill('SIGKILL');
    } catch {
      // Already gone.
    }
  }
  for (const root of openRoots) fs.rmSync(root, {recursive: true, force: true});
});
// A test run that is stopped (Ctrl-C, a CTest timeout) exits through the handler above too.
for (const signal of ['SIGINT', 'SIGTERM', 'SIGHUP']) {
  process.once(signal, () => process.exit(128 + os.constants.signals[signal]));
}

function track(child) {
  running.add(child);
  const exited = new Promise((resolve) => {
    child.once('exit', (code, signal) => {
      running.delete(child);
      resolve({code, signal});
    });
  });
  return exited;
}

function lighttpdPath() {
  for (const candidate of [process.env.KALO_LIGHTTPD, '/usr/sbin/lighttpd', '/usr/local/sbin/lighttpd']) {
    if (candidate && isExecutable(candidate)) return candidate;
  }
  throw new Error('lighttpd is not installed (scripts/test installs it)');
}

function isExecutable(file) {
  try {
    fs.accessSync(file, fs.constants.X_OK);
    return true;
  } catch {
    return false;
  }
}

function program(name) {
  const file = path.join(BUILD_DIR, 'bin', name);
  if (!isExecutable(file)) throw new Error(`${file} is missing: build the project first`);
  return file;
}

// Runs a program to its end; rejects with its output when it exits other than 0.
function run(file, args, input = '') {
  return new Promise((resolve, reject) => {
    const child = execFile(file, args, {timeout: 30000}, (error, stdout, stderr) => {
      if (error) {
        reject(new Error(`${path.basename(file)} ${args.join(' ')} failed: ${error.message}\n${stderr}`));
      } else {
        resolve(stdout);
      }
    });
    // A program that reads no input may end before taking it; its exit status tells what happened.
    child.stdin.on('error', () => {});
    if (input) {
      child.stdin.end(input);
    } else {
      child.stdin.end();
    }
  });
}

// Resolves with a listening socket on a free port of 127.0.0.1.
function listenOnFreePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.once('error', reject);
    server.listen({host: '127.0.0.1', port: 0, backlog: 128}, () => resolve(server));
  });
}

function httpGet(url) {
  return new Promise((resolve, reject) => {
    const request = http.get(url, {timeout: 10000}, (response) => {
      response.resume();
      response.on('end', () => resolve(response.statusCode));
    });
    request.on('timeout', () => request.destroy(new Error(`no answer from ${url}`)));
    request.on('error', reject);
  });
}

function withTimeout(promise, ms) {
  let timer;
  const timeout = new Promise((resolve) => {
    timer = setTimeout(() => resolve(null), ms);
  });
  return Promise.race([promise, timeout]).finally(() => clearTimeout(timer));
}

// A fake server process: its pid and a promise of its end.
export class FakeServer {
  constructor(child, pid, exited) {
    this.child = child;
    this.pid = pid;
    this.exited = exited;
    this.ended = false;
    exited.then(() => {
      this.ended = true;
    });
  }

  // Resolves when the process has ended; rejects when it still runs after ms.
  async waitForEnd(ms = 15000) {
    const result = await withTimeout(this.exited, ms);
    if (result === null) throw new Error(`fake server ${this.pid} still runs after ${ms} ms`);
    return result;
  }
}

export class Site {
  // users: [{name, password, admin}]
  static async start({users}) {
    const site = new Site();
    try {
      await site.init(users);
    } catch (err) {
      await site.stop();
      throw err;
    }
    return site;
  }

  constructor() {
    this.root = fs.mkdtempSync(path.join(os.tmpdir(), 'kalo-browser-'));
    openRoots.add(this.root);
    this.state = path.join(this.root, 'lighttpd');
    this.fakes = [];
    this.lighttpd = null;
    this.url = '';
  }

  async init(users) {
    for (const folder of ['etc', 'var', 'run', 'lighttpd']) fs.mkdirSync(path.join(this.root, folder));
    for (const [index, user] of users.entries()) {
      // A name the tool refuses today (user.legacy) is one a database from before the name rule may
      // still hold: added under a plain name, then renamed in the database itself.
      const added = user.legacy ? `legacy${index}` : user.name;
      const args = ['add', added, '--password-stdin'];
      if (user.admin) args.push('--admin');
      await this.tool('kalo-user', args, `${user.password}\n`);
      if (user.legacy) {
        const quoted = user.name.replaceAll("'", "''");
        await run('sqlite3', [path.join(this.root, 'etc', 'users.db'),
          `UPDATE users SET name = '${quoted}' WHERE name = '${added}'`]);
      }
    }
    await this.startServer();
  }

  tool(name, args, input = '') {
    return run(program(name), ['--root', this.root, ...args], input);
  }

  // Adds rows to the connection log: [{pid, time, from, who, descr, type}].
  async addConnections(rows) {
    await this.tool('kalo-connlog', ['import', '-'], rows.map((row) => JSON.stringify(row)).join('\n') + '\n');
  }

  async userRecord(name) {
    return JSON.parse(await this.tool('kalo-user', ['show', name]));
  }

  // Starts a fake server process named name (e.g. "smbd"); it prints its pid when ready. As the
  // real service would, its rows leave the connection log when it ends (see removeRowsOf).
  async startFake(name) {
    const child = spawn(program('kalo-fake-server'), ['--name', name, '--lifetime', String(FAKE_LIFETIME_SECONDS)],
        {stdio: ['ignore', 'pipe', 'pipe']});
    const exited = track(child);
    let stderr = '';
    child.stderr.on('data', (chunk) => {
      stderr += chunk;
    });
    const line = await new Promise((resolve, reject) => {
      let out = '';
      child.stdout.on('data', (chunk) => {
        out += chunk;
        const end = out.indexOf('\n');
        if (end >= 0) resolve(out.slice(0, end));
      });
      exited.then(({code, signal}) => reject(new Error(`fake server ${name} ended (${code ?? signal}): ${stderr}`)));
      child.once('error', reject);
    });
    const pid = Number(line);
    if (!Number.isInteger(pid) || pid <= 0) throw new Error(`fake server ${name} printed no pid: ${line}`);
    const fake = new FakeServer(child, pid, exited);
    this.fakes.push(fake);
    return fake;
  }

  // What a service does when its server process ends: its rows leave the connection log.
  async removeRowsOf(fake) {
    await this.tool('kalo-connlog', ['remove', '--pid', String(fake.pid)]);
  }

  async startServer() {
    const socket = await listenOnFreePort();
    const port = socket.address().port;
    const config = path.join(this.state, 'lighttpd.conf');
    try {
      await run(path.join(SOURCE_DIR, 'server', 'write-config'), [
        '--out', config, '--port', String(port), '--web', path.join(SOURCE_DIR, 'web'),
        '--cgi', program('entry.cgi'), '--root', this.root, '--state', this.state,
        // Wrong passwords are answered at once, so the tests of them stay quick.
        '--env', 'KALO_LOGIN_FAIL_MS=0', '--socket-activation',
      ]);
      const fd = socket._handle && socket._handle.fd;
      if (!Number.isInteger(fd) || fd < 0) throw new Error('cannot get the listening socket\'s descriptor');
      const out = fs.openSync(path.join(this.state, 'lighttpd.out'), 'w', 0o600);
      // lighttpd takes the socket only when LISTEN_PID is its own pid: the shell's, kept by exec.
      const child = spawn('/bin/sh', [
        '-c', 'LISTEN_PID=$$ LISTEN_FDS=1; export LISTEN_PID LISTEN_FDS; exec "$0" -D -i "$1" -f "$2"',
        lighttpdPath(), String(IDLE_SHUTDOWN_SECONDS), config,
      ], {stdio: ['ignore', out, out, fd]});
      fs.closeSync(out);
      this.lighttpd = {child, exited: track(child)};
    } finally {
      // The test keeps no copy of the socket: if lighttpd dies, requests fail instead of waiting.
      socket.close();
    }
    this.url = `http://127.0.0.1:${port}`;
    const status = await httpGet(`${this.url}/`).catch((err) => {
      throw new Error(`lighttpd does not answer: ${err.message}\n${this.serverLog()}`);
    });
    if (status !== 200) throw new Error(`GET / answered ${status}\n${this.serverLog()}`);
  }

  serverLog() {
    let text = '';
    for (const name of ['error.log', 'lighttpd.out']) {
      try {
        text += fs.readFileSync(path.join(this.state, name), 'utf8');
      } catch {
        // Not written yet.
      }
    }
    return text;
  }

  // Ends lighttpd and every fake server that still runs, then removes the root unless keep is set.
  async stop({keep = false} = {}) {
    const ends = [];
    if (this.lighttpd) ends.push(stopChild(this.lighttpd.child, this.lighttpd.exited, 'SIGTERM'));
    for (const fake of this.fakes) ends.push(stopChild(fake.child, fake.exited, 'SIGKILL'));
    await Promise.all(ends);
    this.lighttpd = null;
    this.fakes = [];
    openRoots.delete(this.root);
    if (keep) {
      process.stderr.write(`Kept the data root of the failed test: ${this.root}\n--- lighttpd:\n${this.serverLog()}\n`);
    } else {
      fs.rmSync(this.root, {recursive: true, force: true});
    }
  }
}

async function stopChild(child, exited, signal) {
  if (child.exitCode !== null || child.signalCode !== null) return;
  child.kill(signal);
  if ((await withTimeout(exited, STOP_WAIT_MS)) === null) {
    child.kill('SIGKILL');
    await exited;
  }
}

// The current time minus minutes, as the connection log writes it.
export function logTime(minutesAgo) {
  const date = new Date(Date.now() - minutesAgo * 60000);
  const two = (n) => String(n).padStart(2, '0');
  return `${date.getFullYear()}/${two(date.getMonth() + 1)}/${two(date.getDate())} ` +
      `${two(date.getHours())}:${two(date.getMinutes())}:${two(date.getSeconds())}`;
}
