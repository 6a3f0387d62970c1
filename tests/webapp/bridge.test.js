'use strict';
// The page's client and request building against the real program: kelda-bridge serving kdApp over the sample
// service, driven exactly as the page drives it (KdClient, the logic module's parameters and addresses).
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { KdClient } = require(path.join(__dirname, '../../Skin/MRQ/js/kdclient.js'));
const L = require(path.join(__dirname, '../../Skin/MRQ/js/logic.js'));
const { startBridge } = require('./bridge_kdapp.js');
const { startSampleService } = require('../support/sample_service.js');

const BRIDGE = process.env.KELDA_BRIDGE;
const SERVICE = process.env.KELDA_SAMPLE_SERVICE;

async function waitFor(predicate, deadlineMs, what) {
  const end = Date.now() + deadlineMs;
  for (;;) {
    const value = await predicate();
    if (value) return value;
    if (Date.now() > end) throw new Error('timed out waiting for ' + what);
    await new Promise((resolve) => setTimeout(resolve, 200));
  }
}

test('the page\'s calls against kelda-bridge and the sample service', { skip: !BRIDGE || !SERVICE, timeout: 240000 }, async (t) => {
  const work = fs.mkdtempSync(path.join(os.tmpdir(), 'kelda-webapp-'));
  const service = await startSampleService(SERVICE);
  const bridge = startBridge(BRIDGE, ['--data-dir', path.join(work, 'data'), '--open-api', service.base,
    '--download-service', service.base + 'api-beta'], Object.assign({}, process.env, { XDG_RUNTIME_DIR: work, HOME: work }));
  const kd = new KdClient(bridge.kdApp, { timeouts: { network: 20000, command: 60000, worker: 120000 } });
  const downTool = L.resolveAddress('api-beta/', service.base);
  let session;

  t.after(async () => {
    await bridge.close();
    await service.close();
    fs.rmSync(work, { recursive: true, force: true });
  });

  const taskOf = async (id, downid) => {
    const list = await kd.downTasks(L.getDownTaskQuery(0, 0, 100));
    return list.results.find((r) => r.id === id && r.downid === downid);
  };
  const finished = (id, downid) => waitFor(async () => {
    const task = await taskOf(id, downid);
    return task && (task.downStatus === 4 || task.downStatus === 5) ? task : null;
  }, 180000, 'task ' + id);

  await t.test('sign-in: a wrong password is refused with the service\'s status, demo gets a session', async () => {
    const wrong = await kd.login('demo', 'nope', false, false);
    assert.equal(wrong.result.status, 10003);
    assert.equal(wrong.result.token, '');
    assert.ok(wrong.error);
    const ok = await kd.login('demo', 'demo', false, false);
    assert.equal(ok.result.status, 0);
    session = { token: ok.result.token, openID: ok.result.openID, clientID: ok.result.clientID };
    const counts = await kd.realTimeCounts();
    assert.ok(L.quotaMeters(counts).find((m) => m.key === 'PDF').max > 0);
  });

  await t.test('hit-count preview through posts, as the new-task form asks', async () => {
    const cases = [
      { expr: 'sample=200', dbs: '', total: 200 },
      { expr: L.buildExpression({ raw: 'sample=200', pubFrom: '1985-01-01' }), dbs: '', total: 200 },
      { expr: 'sample=200', dbs: 'FMZL', check: (r) => r.total > 0 && r.total < 200 && r.sections.every((s) => s.name === 'FMZL') },
    ];
    for (const c of cases) {
      const req = L.hitCountRequest(service.base, session, c.expr, c.dbs);
      const result = L.parseHitCount(await kd.posts(req.url, req.body));
      if (c.total !== undefined) assert.equal(result.total, c.total, c.expr);
      else assert.ok(c.check(result), JSON.stringify(result));
    }
    const bad = L.hitCountRequest(service.base, session, '名称=(', '');
    assert.throws(() => L.parseHitCount(''), /无法解析/);
    const answer = await kd.posts(bad.url, bad.body);
    assert.throws(() => L.parseHitCount(answer), /（\d+）/);
  });

  const id = 'E' + Date.now();
  const downid = 'D1';
  const title = '<img src=x onerror=alert(1)> 样例';
  const dbPath = L.taskDatabasePath(path.join(work, 'downloads'), title, new Date());

  await t.test('an expression task with every content type runs to completion', async () => {
    await kd.newDownTask(L.expressionTaskParam({ id, downid, expression: 'sample=200', dbs: '',
      byteCheck: L.byteCheckOf(L.CONTENT_TYPES.map((c) => c.key)), sumPat: 200, title, path: dbPath }));
    const task = await finished(id, downid);
    assert.equal(task.downStatus, 4);
    assert.equal(task.fileDes, title);
    assert.deepEqual(L.doneKeysOf(task.byteCheck).sort(), ['abs', 'cit', 'fam', 'pdf', 'prs', 'xml']);
    const detail = await kd.taskDownloaded(L.taskKey(id, downid));
    assert.equal(L.progressOf(detail.detail), 1);
  });

  let numbers;
  await t.test('browse: pages, sort by a heading, a filter on a column', async () => {
    const base = { id, downid, size: 50, columns: ['pubNumber', 'title', 'applicantName', 'pubDate'] };
    const first = await kd.browse(L.browseParam(Object.assign({ page: 0, sort: { key: 'pubNumber', dir: 'asc' } }, base)));
    assert.equal(first.results.length, 50);
    const sorted = first.results.map((r) => r.pubNumber);
    assert.deepEqual(sorted, [...sorted].sort());
    assert.ok(first.results.every((r) => r.pdf_path !== undefined && r.title));
    const desc = await kd.browse(L.browseParam(Object.assign({ page: 0, sort: { key: 'pubNumber', dir: 'desc' } }, base)));
    assert.ok(desc.results[0].pubNumber > sorted[0]);
    const last = await kd.browse(L.browseParam(Object.assign({ page: 3, sort: null }, base)));
    assert.equal(last.results.length, 50);
    assert.deepEqual(L.pageState(3, 50, last.results.length, 200), { hasPrev: true, hasNext: false, pages: 4 });
    const word = first.results[0].title.slice(-4);
    const filtered = await kd.browse(L.browseParam(Object.assign({ page: 0, sort: null, filters: { title: word } }, base)));
    assert.ok(filtered.results.length > 0);
    assert.ok(filtered.results.every((r) => r.title.indexOf(word) >= 0), word);
    await assert.rejects(kd.browse(L.browseParam(Object.assign({ page: 0, sort: { key: 'title;drop', dir: 'asc' } }, base))), /order/);
    numbers = sorted.slice(0, 3);
  });

  await t.test('export: the bibliographic and legal-status CSVs land in the folder', async () => {
    const folder = path.join(work, 'export');
    fs.mkdirSync(folder);
    const result = await kd.exportTaskData(id, downid, L.cntTypeOf(['bib', 'prs']), L.expColOf([0x1, 0x2, 0x10, L.GROUP_BIT]), folder);
    assert.deepEqual(result, { ok: true, message: '' });
    const files = fs.readdirSync(folder);
    const bib = files.find((f) => f.startsWith('著录项_'));
    assert.ok(bib && files.some((f) => f.startsWith('法律状态_')), files.join(','));
    const text = new TextDecoder('gbk').decode(fs.readFileSync(path.join(folder, bib)));
    const rows = text.trim().split(/\r\n/);
    assert.equal(rows.length, 201);
    assert.ok(rows[0].startsWith('"申请号","公开（公告）号","名称","优先权"'), rows[0]);
    const missing = await kd.exportTaskData(id, downid, 1, 1, path.join(work, 'nowhere'));
    assert.equal(missing.ok, false);
    assert.match(missing.message, /Path not exist/);
  });

  await t.test('pause and resume a task', async () => {
    const pid = 'P' + Date.now();
    await kd.newDownTask(L.expressionTaskParam({ id: pid, downid: 'D', expression: 'sample=300', dbs: '', byteCheck: 0x3f,
      sumPat: 300, title: 'pause', path: L.taskDatabasePath(path.join(work, 'downloads'), 'pause', new Date()) }));
    kd.ctrlDownTask(L.taskKey(pid, 'D'), L.CTRL.pause, false);
    await waitFor(async () => (await taskOf(pid, 'D')).downStatus === 3, 30000, 'paused');
    kd.ctrlDownTask(L.taskKey(pid, 'D'), L.CTRL.start, false);
    const task = await finished(pid, 'D');
    assert.equal(task.downStatus, 4);
  });

  await t.test('a number-list task finds its documents by publication number', async () => {
    const parsed = L.parseNumberList(numbers.join('\n') + '\n' + numbers[0].toLowerCase());
    assert.equal(parsed.duplicates, 1);
    const nid = 'N' + Date.now();
    await kd.newDownTask(L.numberListTaskParam({ id: nid, downid: 'D', kind: L.guessNumberKind(parsed.numbers), byteCheck: 0x03,
      numbers: parsed.numbers, title: '号码', path: L.taskDatabasePath(path.join(work, 'downloads'), '号码', new Date()) }));
    const task = await finished(nid, 'D');
    assert.equal(task.downStatus, 4);
    assert.equal(task.downType, 6);
    const page = await kd.browse(L.browseParam({ id: nid, downid: 'D', page: 0, size: 10, sort: { key: 'pubNumber', dir: 'asc' }, columns: ['pubNumber'] }));
    assert.deepEqual(page.results.map((r) => r.pubNumber), numbers);
  });

  await t.test('topics and weekly packages from the download service', async () => {
    const form = 'userId=' + L.serviceEncode(session.openID) + '&token=' + L.serviceEncode(session.token);
    const topics = JSON.parse(await kd.post(L.joinUrl(downTool, 'subject/list'), form + '&parentId=0'));
    assert.equal(topics.status, 0);
    const children = JSON.parse(await kd.post(L.joinUrl(downTool, 'subject/list'), form + '&parentId=' + topics.results[0].id));
    const leaf = children.results[0];
    const hits = L.parseHitCount(await kd.posts(...Object.values(L.hitCountRequest(service.base, session, leaf.expl, ''))));
    assert.ok(hits.total > 0);
    const packages = JSON.parse(await kd.post(L.joinUrl(downTool, 'packages-list'), form));
    const zip = packages.results[0].zipInfoList[0];
    const pkid = 'Z' + Date.now();
    // The package transfer writes into the folder as it is; the page offers folders that exist.
    fs.mkdirSync(path.join(work, 'packages'));
    await kd.newDownTask(L.packageTaskParam({ id: pkid, downid: 'D', issueName: packages.results[0].issueName, zip, folder: path.join(work, 'packages') }));
    const task = await finished(pkid, 'D');
    assert.equal(task.downStatus, 4, (await kd.taskDownloaded(L.taskKey(pkid, 'D'))).message);
    assert.equal(fs.statSync(path.join(work, 'packages', zip.zipName)).size, zip.fileSize);
  });

  await t.test('extension apps: catalogue, install with the page\'s description, uninstall', async () => {
    const catalogue = JSON.parse(await kd.get(L.resolveAddress('files/', service.base)));
    const app = catalogue.apps[0];
    const zip = path.join(work, 'ExApps', app.name + '.zip');
    const answer = await kd.downloadExApp({ key: app.key, name: app.name, author: app.author, version: app.version,
      img_url: app.img_url, file_size: app.file_size, local_zip_path: zip, local_size: 0,
      local_exe_path: path.join(work, 'ExApps', app.name, app.name), src_zip_url: app.src_zip_url });
    assert.equal(answer.status, 0);
    const installed = (await kd.exAppsDownloaded()).detail.find((a) => a.name === app.name);
    assert.equal(installed.status, 2);
    kd.local('uninstallExApp', ['id=' + installed.id]);
    await waitFor(async () => !(await kd.exAppsDownloaded()).detail.some((a) => a.name === app.name), 20000, 'uninstall');
    assert.equal(fs.existsSync(zip), false);
  });

  await t.test('renewToken: a refused token gets a new sign-in once, shared by whoever names the same token', async () => {
    const refused = L.hitCountRequest(service.base, { ...session, token: 'not-a-token' }, 'sample=5', '');
    // The open API answers a refused token in its body, status 11421.
    assert.ok(L.tokenRefused(await kd.posts(refused.url, refused.body)));
    const old = session.token;
    const renewed = await kd.renewToken(old);
    assert.ok(renewed.token && renewed.token !== old);
    assert.equal(renewed.openID, session.openID);
    assert.equal((await kd.renewToken(old)).token, renewed.token, 'a second request that met the old token shares the renewal');
    const again = L.hitCountRequest(service.base, { ...session, token: renewed.token }, 'sample=5', '');
    assert.equal(L.parseHitCount(await kd.posts(again.url, again.body)).total, 5);
  });

  await t.test('a request to a closed port answers at once with the reason, naming the address', async () => {
    const quick = new KdClient(bridge.kdApp, { timeouts: { network: 3000 } });
    await assert.rejects(quick.get('http://127.0.0.1:9/'),
      (e) => e.kind === 'failed' && e.message === '无法连接 127.0.0.1:9：连接被拒绝');
  });
});
