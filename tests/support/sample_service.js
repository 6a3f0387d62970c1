// A real kelda-sample-service on a free loopback port, for the Node tests that drive Kelda's programs.
'use strict';
const { spawn } = require('node:child_process');
const readline = require('node:readline');

const START_WAIT_MS = 30000;

// Resolves with { base, close() } once the service has written its "listening http://HOST:PORT/" line; rejects
// when it writes anything else first, ends, or says nothing in time. `extra` are further options.
function startSampleService(path, extra = []) {
  const child = spawn(path, ['--bind', '127.0.0.1', '--port', '0', ...extra], { stdio: ['ignore', 'pipe', 'ignore'] });
  const exited = new Promise((done) => child.once('exit', done));
  const close = () => {
    if (child.exitCode === null && child.signalCode === null) child.kill('SIGTERM');
    return exited;
  };
  return new Promise((resolve, reject) => {
    const lines = readline.createInterface({ input: child.stdout });
    const fail = (error) => {
      clearTimeout(timer);
      lines.close();
      close().then(() => reject(error));
    };
    const timer = setTimeout(() => fail(new Error('sample service wrote no first line in ' + START_WAIT_MS + ' ms')),
      START_WAIT_MS);
    lines.once('line', (line) => {
      if (!line.startsWith('listening ')) {
        fail(new Error('sample service did not start: ' + line));
        return;
      }
      clearTimeout(timer);
      let base = line.slice('listening '.length).trim();
      if (!base.endsWith('/')) base += '/';
      resolve({ base, close });
    });
    child.once('error', fail);
    child.once('exit', (code) => fail(new Error('sample service ended with ' + code)));
  });
}

module.exports = { startSampleService };
