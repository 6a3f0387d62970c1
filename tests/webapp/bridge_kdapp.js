// kdApp served by a real kelda-bridge process: each call becomes one JSON line, each answer line goes to the
// callback stored under its name, one slot per member, as in the program. The immediate results are the
// contract's (true, or undefined for login), since a child process cannot answer synchronously.
'use strict';
const { spawn } = require('node:child_process');
const readline = require('node:readline');
const { SIGNATURES } = require('./fake_kdapp.js');

function startBridge(bridgePath, args, env) {
  const child = spawn(bridgePath, args, { env, stdio: ['pipe', 'pipe', 'ignore'] });
  const slots = new Map();
  const lines = readline.createInterface({ input: child.stdout });
  lines.on('line', (line) => {
    let message;
    try {
      message = JSON.parse(line);
    } catch (e) {
      return;
    }
    if (message.answer && slots.has(message.answer)) slots.get(message.answer)(...message.values);
  });
  const send = (name, args) => child.stdin.write(JSON.stringify({ call: name, args }) + '\n');
  const kdApp = {};
  for (const member of Object.keys(SIGNATURES)) {
    kdApp[member] = (...callArgs) => {
      const last = callArgs[callArgs.length - 1];
      if (typeof last === 'function') slots.set(member, last);
      send(member, callArgs.map((a) => (typeof a === 'function' ? { callback: true } : a)));
      if (typeof last !== 'function') return true;
      return member === 'login' ? undefined : true;
    };
  }
  for (const member of ['uninstallExApp', 'saveLoginUserInfo', 'resetUserCfg']) {
    kdApp[member] = (...callArgs) => {
      send(member, callArgs);
      return true;
    };
  }
  const exited = new Promise((resolve) => child.on('exit', resolve));
  return {
    kdApp,
    async close() {
      child.stdin.end();
      const timer = setTimeout(() => child.kill('SIGKILL'), 30000);
      await exited;
      clearTimeout(timer);
    },
  };
}

module.exports = { startBridge };
