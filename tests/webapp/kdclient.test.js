'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { KdClient, KdError } = require(path.join(__dirname, '../../Skin/MRQ/js/kdclient.js'));
const { createFakeKdApp, createManualTimers } = require('./fake_kdapp.js');

const flush = () => new Promise((resolve) => setImmediate(resolve));

function setup(timeouts) {
  const fake = createFakeKdApp();
  const timers = createManualTimers();
  const client = new KdClient(fake.kdApp, { timers, timeouts });
  return { fake, timers, client };
}

test('calls of one member wait for the answer before them; other members go out at once', async () => {
  const { fake, client } = setup();
  const first = client.request('getDownTask', ['getType=0&from=0&to=10']);
  const second = client.request('getDownTask', ['getType=1&from=0&to=10']);
  const other = client.request('getTaskDownloaded', ['id=a&downid=b']);
  await flush();
  assert.deepEqual(fake.callsOf('getDownTask').map((c) => c.args[0]), ['getType=0&from=0&to=10']);
  assert.equal(fake.callsOf('getTaskDownloaded').length, 1);

  fake.answer('getDownTask', 'A', '');
  assert.deepEqual(await first, ['A', '']);
  await flush();
  assert.equal(fake.callsOf('getDownTask').length, 2);
  fake.answer('getDownTask', 'B', '');
  assert.deepEqual(await second, ['B', '']);
  fake.answer('getTaskDownloaded', 'C', 'msg');
  assert.deepEqual(await other, ['C', 'msg']);
});

test('answers reach their own request even when a page fires many at once', async () => {
  const { fake, client } = setup();
  fake.serve('getDownTask', (query) => [JSON.stringify({ query }), '']);
  const queries = ['getType=0&from=0&to=5', 'getType=1&from=0&to=5', 'getType=2&from=0&to=5', 'getType=0&from=5&to=9'];
  const answers = await Promise.all(queries.map((q) => client.downTasks(q)));
  assert.deepEqual(answers.map((a) => a.query), queries);
});

test('a request that never answers times out with a clear error and frees its member', async () => {
  const cases = [
    { member: 'get', args: ['http://127.0.0.1:9/x'], ms: 30000, text: /服务没有回应/ },
    { member: 'gets', args: ['http://127.0.0.1:9/x'], ms: 30000, text: /服务没有回应/ },
    { member: 'post', args: ['http://127.0.0.1:9/x', 'a=1'], ms: 30000, text: /服务没有回应/ },
    { member: 'posts', args: ['http://127.0.0.1:9/x', 'a=1'], ms: 30000, text: /服务没有回应/ },
    { member: 'getDownTask', args: ['getType=0&from=0&to=1'], ms: 60000, text: /程序没有回应/ },
  ];
  for (const c of cases) {
    const { fake, timers, client } = setup();
    const lost = client.request(c.member, c.args);
    const queued = client.request(c.member, c.args);
    await flush();
    timers.advance(c.ms - 1);
    await flush();
    assert.equal(fake.callsOf(c.member).length, 1, c.member + ' waits for the first call');
    timers.advance(1);
    await assert.rejects(lost, (e) => e instanceof KdError && e.kind === 'timeout' && c.text.test(e.message));
    await flush();
    assert.equal(fake.callsOf(c.member).length, 2, c.member + ' goes on after the time-out');
    fake.answer(c.member, 'body', '');
    assert.deepEqual(await queued, ['body', '']);
    assert.equal(timers.pendingCount, 0, 'an answered call leaves no timer behind');
  }
});

test('a late answer after a time-out is not delivered twice and the next call still gets one', async () => {
  const { fake, timers, client } = setup({ network: 1000 });
  const lost = client.get('http://127.0.0.1:9/slow');
  await flush();
  timers.advance(1000);
  await assert.rejects(lost, /超时/);
  fake.answer('get', 'late', '');
  const next = client.get('http://127.0.0.1:9/next');
  await flush();
  fake.answer('get', 'fresh', '');
  assert.equal(await next, 'fresh');
});

test('immediate results: login is accepted with undefined, other members with true; anything else is refused', async () => {
  const { fake, client } = setup();
  fake.serve('login', () => ['{"status":0,"token":"t"}', '']);
  const signedIn = await client.login('demo', 'demo', false, true);
  assert.equal(signedIn.result.token, 't');
  assert.deepEqual(fake.callsOf('login')[0].args.slice(0, 4), ['demo', 'demo', false, true]);

  // ctrlDownTask has no callback: the fake refuses a non-integer, as recognition does.
  assert.equal(client.ctrlDownTask('id=a&downid=b', 2, true), true);
  assert.deepEqual(fake.callsOf('ctrlDownTask')[0].args, ['id=a&downid=b', 2, 1]);

  const bare = new KdClient({}, { timers: createManualTimers() });
  await assert.rejects(bare.request('getDownTask', ['x']), (e) => e.kind === 'missing');
  const refusing = new KdClient({ getDownTask: () => undefined }, { timers: createManualTimers() });
  await assert.rejects(refusing.request('getDownTask', ['x']), (e) => e.kind === 'refused');
  const throwing = new KdClient({ getDownTask: () => { throw new Error('boom'); } }, { timers: createManualTimers() });
  await assert.rejects(throwing.request('getDownTask', ['x']), (e) => e.kind === 'failed' && /boom/.test(e.message));
});

test('answer shapes: JSON with error texts, false results, empty task answers', async () => {
  const { fake, client } = setup();
  fake.serve('getDownTask', () => ['', 'getType is invalid']);
  await assert.rejects(client.downTasks('getType=9&from=0&to=1'), /getType is invalid/);

  fake.serve('getTaskDownloaded', (key) => (key === 'id=gone&downid=x' ? ['', ''] : ['{"total":"3","detail":[]}', '配额已用完']));
  assert.equal(await client.taskDownloaded('id=gone&downid=x'), null);
  const detail = await client.taskDownloaded('id=a&downid=b');
  assert.equal(detail.message, '配额已用完');
  assert.equal(detail.detail.total, '3');

  fake.serve('newDownTask', () => [false, 'SaveTaskInfo failed']);
  await assert.rejects(client.newDownTask({ id: 'a' }), /SaveTaskInfo failed/);
  fake.serve('newDownTask', (param) => [JSON.parse(param).id === 'a', '']);
  assert.equal(await client.newDownTask({ id: 'a' }), '');

  fake.serve('browseTaskPatent', () => ['{"status":-1,"message":"invalid order: x","total":0,"results":[]}', '']);
  await assert.rejects(client.browse({ order: 'x' }), /invalid order/);

  fake.serve('getRealTimeDownCnt', () => ['not json', '']);
  await assert.rejects(client.realTimeCounts(), /JSON/);
});

test('export sends the bit sets as 32-bit integers, the group bit included', async () => {
  const { fake, client } = setup();
  fake.serve('exportTaskData', () => [true, '']);
  const result = await client.exportTaskData('t', 'd', 1 | 8, 0x80000003, '/tmp/out');
  assert.deepEqual(result, { ok: true, message: '' });
  const args = fake.callsOf('exportTaskData')[0].args;
  assert.deepEqual(args.slice(0, 5), ['t', 'd', 9, -2147483645, '/tmp/out']);
});

test('start at login: the page asks in plain sense, kdApp.setAutoRun takes the inverse', () => {
  const { fake, client } = setup();
  let state = false;
  fake.onLocal('setAutoRun', (off) => { state = !off; return true; });
  fake.onLocal('getAutoRun', () => state);
  assert.equal(client.setStartAtLogin(true), true);
  assert.deepEqual(fake.callsOf('setAutoRun').map((c) => c.args[0]), [false]);
  assert.equal(client.startAtLogin(), true);
  client.setStartAtLogin(false);
  assert.equal(client.startAtLogin(), false);
});

test('local readers tolerate missing or damaged texts', () => {
  const { fake, client } = setup();
  fake.onLocal('getIniInfo', () => '{"dbRange":"FMZL"');
  fake.onLocal('getHisLogin', () => '');
  assert.deepEqual(client.iniInfo(), {});
  assert.deepEqual(client.history(), { HisUser: [] });
});

test('the folder chooser answers through its callback, without a time-out, null when cancelled', async () => {
  const { fake, timers, client } = setup();
  const chosen = client.selectFolder('选择保存位置');
  const cancelled = client.selectFolder('选择导出位置');
  await flush();
  assert.deepEqual(fake.callsOf('selectFolder').map((c) => c.args[0]), ['选择保存位置']);
  assert.equal(timers.pendingCount, 0);
  fake.answer('selectFolder', '/home/u/专利');
  assert.equal(await chosen, '/home/u/专利');
  await flush();
  assert.deepEqual(fake.callsOf('selectFolder').map((c) => c.args[0]), ['选择保存位置', '选择导出位置']);
  fake.answer('selectFolder', null);
  assert.equal(await cancelled, null);
});

test('a failed network request rejects with the reason naming the host and the refusal status', async () => {
  const { fake, client } = setup();
  const refused = client.post('http://127.0.0.1:7630/x', 'a=1');
  await flush();
  fake.answer('post', '', '127.0.0.1:7630 回答 HTTP 401：登录已失效', 401);
  await assert.rejects(refused, (e) => e instanceof KdError && e.httpStatus === 401 && /127\.0\.0\.1:7630/.test(e.message));
  // An empty body that came with no reason is still a body.
  const empty = client.get('http://127.0.0.1:7630/y');
  await flush();
  fake.answer('get', '', '');
  assert.equal(await empty, '');
});

test('renewToken gives the new credentials or fails with the reason', async () => {
  const { fake, client } = setup();
  const renewed = client.renewToken('old');
  await flush();
  assert.deepEqual(fake.callsOf('renewToken')[0].args[0], 'old');
  fake.answer('renewToken', '{"token":"new","openID":"o"}', '');
  assert.deepEqual(await renewed, { token: 'new', openID: 'o' });
  const failed = client.renewToken('new');
  await flush();
  fake.answer('renewToken', '', '用已保存的账号重新登录失败');
  await assert.rejects(failed, (e) => e instanceof KdError && e.message === '用已保存的账号重新登录失败');
});
