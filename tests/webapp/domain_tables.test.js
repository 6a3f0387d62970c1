// The page keeps its own copy of the domain's tables (it cannot include C++); this holds it to the engine's.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const path = require('node:path');
const L = require(path.join(__dirname, '../../Skin/MRQ/js/logic.js'));

const dump = process.env.KELDA_DOMAIN_TABLES;
const engine = JSON.parse(execFileSync(dump, { encoding: 'utf8', timeout: 30000 }));

test('task statuses match the engine row for row', () => {
  const page = L.TASK_STATUSES.map(({ value, word, label, unfinished }) => ({ value, word, label, unfinished }));
  assert.deepEqual(page, engine.statuses);
});

test('task kinds match the engine row for row', () => {
  const page = L.TASK_KIND_ROWS.map(({ value, word, label }) => ({ value, word, label }));
  assert.deepEqual(page, engine.kinds);
});

test('control commands match the engine', () => {
  assert.deepEqual(L.COMMANDS, engine.commands);
});

test('content types match the engine in bit, done bit, key, label and order', () => {
  const fromEngine = engine.contentTypes.map(({ bit, doneBit, key, label }) => ({ bit, doneBit, key, label }));
  assert.deepEqual(L.CONTENT_TYPES, fromEngine);
});

test('every status the engine stores has a page label of its own, the retired one included', () => {
  for (const row of engine.statuses) assert.equal(L.statusOf(row.value).label, row.label, 'status ' + row.value);
  assert.equal(L.statusOf(8).label, '已停用');
  assert.equal(L.isCompleted(8), false);
  assert.equal(L.statusOf(42).word, 'unknown');
});
