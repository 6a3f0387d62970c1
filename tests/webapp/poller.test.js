'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { Poller } = require(path.join(__dirname, '../../Skin/MRQ/js/poller.js'));
const { createManualTimers } = require('./fake_kdapp.js');

const flush = () => new Promise((resolve) => setImmediate(resolve));

function fakeDocument() {
  const listeners = new Set();
  return {
    hidden: false,
    addEventListener: (name, fn) => listeners.add(fn),
    removeEventListener: (name, fn) => listeners.delete(fn),
    setHidden(hidden) {
      this.hidden = hidden;
      for (const fn of [...listeners]) fn();
    },
    get listenerCount() {
      return listeners.size;
    },
  };
}

// Work whose answers the test releases one by one, as slow kdApp answers would come.
function slowWork() {
  const pending = [];
  let runs = 0;
  let inFlight = 0;
  let maxInFlight = 0;
  return {
    work: () => new Promise((resolve) => {
      runs += 1;
      inFlight += 1;
      maxInFlight = Math.max(maxInFlight, inFlight);
      pending.push(() => { inFlight -= 1; resolve(); });
    }),
    answer: () => pending.shift()(),
    get runs() { return runs; },
    get maxInFlight() { return maxInFlight; },
  };
}

test('a slow answer delays the next run instead of overlapping it', async () => {
  const timers = createManualTimers();
  const doc = fakeDocument();
  const w = slowWork();
  const poller = new Poller(w.work, 1000, { timers, document: doc });
  poller.start();
  assert.equal(w.runs, 1);
  timers.advance(5000);
  await poller.tick();
  assert.equal(w.runs, 1, 'no second run while the first is out');
  w.answer();
  await flush();
  timers.advance(999);
  assert.equal(w.runs, 1);
  timers.advance(1);
  assert.equal(w.runs, 2);
  w.answer();
  await flush();
  assert.equal(w.maxInFlight, 1);
  poller.stop();
});

test('hidden: no runs; shown again: runs at once; stopped: never again', async () => {
  const timers = createManualTimers();
  const doc = fakeDocument();
  const w = slowWork();
  const poller = new Poller(w.work, 1000, { timers, document: doc });
  poller.start();
  w.answer();
  await flush();
  doc.setHidden(true);
  timers.advance(10000);
  assert.equal(w.runs, 1);
  assert.equal(timers.pendingCount, 0);
  doc.setHidden(false);
  assert.equal(w.runs, 2);
  w.answer();
  await flush();
  poller.stop();
  timers.advance(10000);
  doc.setHidden(false);
  assert.equal(w.runs, 2);
  assert.equal(doc.listenerCount, 0);
  assert.equal(timers.pendingCount, 0);
});

test('a failing run keeps the rhythm', async () => {
  const timers = createManualTimers();
  let runs = 0;
  const poller = new Poller(async () => { runs += 1; throw new Error('lost answer'); }, 1000, { timers, document: fakeDocument() });
  poller.start();
  await flush();
  timers.advance(1000);
  await flush();
  assert.equal(runs, 2);
  poller.stop();
});
