'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const L = require(path.join(__dirname, '../../Skin/MRQ/js/logic.js'));

test('content bits: byteCheck from the chosen types, done bits read back', () => {
  const cases = [
    { keys: [], byteCheck: 0 },
    { keys: ['abs'], byteCheck: 0x01 },
    { keys: ['pdf', 'xml'], byteCheck: 0x06 },
    { keys: ['abs', 'pdf', 'xml', 'prs', 'cit', 'fam'], byteCheck: 0x3f },
    { keys: ['fam', 'unknown'], byteCheck: 0x20 },
  ];
  for (const c of cases) {
    assert.equal(L.byteCheckOf(c.keys), c.byteCheck, c.keys.join(','));
  }
  assert.deepEqual(L.contentKeysOf(0x3f | 0x050000), ['abs', 'pdf', 'xml', 'prs', 'cit', 'fam']);
  assert.deepEqual(L.doneKeysOf(0x3f | 0x050000), ['abs', 'xml']);
  assert.deepEqual(L.doneKeysOf(0x3f), []);
});

test('export bits: content set and column set, the group bit as a negative 32-bit integer', () => {
  assert.equal(L.cntTypeOf(['bib', 'prs']), 9);
  assert.equal(L.cntTypeOf(['bib', 'prs', 'pdf', 'xml']), 15);
  const cases = [
    { bits: [0x1, 0x2], expCol: 3 },
    { bits: [L.GROUP_BIT], expCol: -2147483648 },
    { bits: [0x10, L.GROUP_BIT], expCol: -2147483632 },
    { bits: L.EXPORT_COLUMNS.map((c) => c.bit), expCol: (0x1ffff | 0x80000000) | 0 },
  ];
  for (const c of cases) {
    const expCol = L.expColOf(c.bits);
    assert.equal(expCol, c.expCol);
    assert.ok(Number.isInteger(expCol) && expCol === (expCol | 0), 'fits a 32-bit signed integer');
    assert.deepEqual(L.expColBits(expCol).sort(), [...c.bits].sort());
  }
});

test('query texts of the task functions', () => {
  assert.equal(L.getDownTaskQuery(0, 0, 50), 'getType=0&from=0&to=50');
  assert.equal(L.getDownTaskQuery(2, 0, 1), 'getType=2&from=0&to=1');
  assert.equal(L.taskKey('A1', 'B2'), 'id=A1&downid=B2');
});

test('paging by window and by what came back', () => {
  assert.deepEqual(L.pageWindow(0, 50), { from: 0, to: 50 });
  assert.deepEqual(L.pageWindow(3, 20), { from: 60, to: 80 });
  assert.deepEqual(L.pageWindow(-2, 20), { from: 0, to: 20 });
  const cases = [
    { args: [0, 50, 50, 200], want: { hasPrev: false, hasNext: true, pages: 4 } },
    { args: [3, 50, 50, 200], want: { hasPrev: true, hasNext: false, pages: 4 } },
    { args: [0, 50, 0, 0], want: { hasPrev: false, hasNext: false, pages: 1 } },
    { args: [1, 50, 50, null], want: { hasPrev: true, hasNext: true, pages: null } },
    { args: [1, 50, 12, null], want: { hasPrev: true, hasNext: false, pages: null } },
    // A filter narrows the rows below the task's count: a short page ends the list.
    { args: [0, 50, 7, 200], want: { hasPrev: false, hasNext: false, pages: 4 } },
  ];
  for (const c of cases) assert.deepEqual(L.pageState(...c.args), c.want, JSON.stringify(c.args));
});

test('service encoding: letters, digits, "/" and "." pass; everything else byte by byte in upper-case hex', () => {
  const cases = [
    ['a b/c.d', 'a%20b/c.d'],
    ['a+b=c&d', 'a%2Bb%3Dc%26d'],
    ['中', '%E4%B8%AD'],
    ['sample=200', 'sample%3D200'],
    ['-_~*', '%2D%5F%7E%2A'],
  ];
  for (const [input, want] of cases) assert.equal(L.serviceEncode(input), want);
});

test('hit-count request and answer', () => {
  const session = { token: 'tok', openID: 'oid', clientID: 'CID' };
  for (const base of ['http://127.0.0.1:7630/', 'http://127.0.0.1:7630']) {
    const r = L.hitCountRequest(base, session, '名称=电池 and sample=200', 'FMZL,SYXX');
    assert.equal(r.url, 'http://127.0.0.1:7630/quorv-api/rs/api/download/dl1/CID');
    assert.equal(r.body,
      '&openid=oid&access_token=tok&exp=%E5%90%8D%E7%A7%B0%3D%E7%94%B5%E6%B1%A0%20and%20sample%3D200' +
      '&order=&dbs=FMZL%2CSYXX&option=2&type=&flag=0&from=0&to=1');
  }
  assert.deepEqual(L.parseHitCount('{"status":0,"total":200,"sectionInfos":[{"sectionName":"FMZL","recordNum":71}]}'),
    { total: 200, sections: [{ name: 'FMZL', count: 71 }] });
  assert.deepEqual(L.parseHitCount('{"status":10,"message":"检索结果为空"}'), { total: 0, sections: [] });
  assert.throws(() => L.parseHitCount('{"status":11404,"message":"表达式错误"}'), /表达式错误（11404）/);
  assert.throws(() => L.parseHitCount('<html>'), /无法解析/);
});

test('expressions from the guided form', () => {
  const cases = [
    [{ raw: 'sample=200' }, 'sample=200'],
    [{ raw: ' sample=200 ', title: '电池' }, 'sample=200 and 名称=电池'],
    [{ raw: 'a=1 and b=2', ipc: 'H01M' }, '(a=1 and b=2) and 分类号=H01M'],
    [{ applicant: '华为', pubFrom: '2020-01-01', pubTo: '2020-12-31' },
      '申请（专利权）人=华为 and 公开（公告）日>=20200101 and 公开（公告）日<=20201231'],
    [{ pubFrom: '2020-1-1' }, ''],
    [{}, ''],
  ];
  for (const [form, want] of cases) assert.equal(L.buildExpression(form), want, JSON.stringify(form));
  assert.throws(() => L.buildExpression({ title: "x') or ('1" }), /不能含有/);
  assert.throws(() => L.buildExpression({ pubFrom: '2021-01-01', pubTo: '2020-01-01' }), /晚于/);
});

test('number lists: separators, duplicates, case and rubbish', () => {
  const cases = [
    ['CN100000000A, cn100000001a\nCN100000002A', ['CN100000000A', 'CN100000001A', 'CN100000002A'], [], 0],
    ['CN1A，CN2A；CN1A、 CN3A', ['CN1A', 'CN2A', 'CN3A'], [], 1],
    ['CN198310000000.2\tCN198310000001.9', ['CN198310000000.2', 'CN198310000001.9'], [], 0],
    ['CN1A <img src=x> 你好 --', ['CN1A'], ['<img', 'src=x>', '你好', '--'], 0],
    ['  \n ', [], [], 0],
  ];
  for (const [text, numbers, invalid, duplicates] of cases) {
    assert.deepEqual(L.parseNumberList(text), { numbers, invalid, duplicates }, text);
  }
  assert.equal(L.guessNumberKind(['CN198310000000.2', 'CN198310000001.9']), 7);
  assert.equal(L.guessNumberKind(['CN100000000A', 'CN198310000001.9', 'CN2A']), 6);
  assert.equal(L.guessNumberKind([]), 6);
});

test('task parameters of every kind the page makes', () => {
  const date = new Date(2026, 11, 13, 9, 5, 7);
  const path1 = L.taskDatabasePath('/home/u/KeldaDownload/', '名称=电池 / <x>', date);
  assert.equal(path1, '/home/u/KeldaDownload/名称=电池 _ _x__20261213090507/名称=电池 _ _x__20261213090507.pt');
  assert.equal(L.folderOf(path1), '/home/u/KeldaDownload/名称=电池 _ _x__20261213090507');

  const e = L.expressionTaskParam({ id: 'I', downid: 'D', expression: 'sample=200', dbs: 'FMZL', byteCheck: 63,
    sumPat: 200, title: 't', path: '/p.pt' });
  assert.deepEqual(e, { id: 'I', downid: 'D', srchExpr: 'sample=200', downType: 1, dbs: 'FMZL', byteCheck: 63,
    sumPat: 200, fileDes: 't', desFullPath: '/p.pt' });

  const n = L.numberListTaskParam({ id: 'I', downid: 'D', kind: 7, byteCheck: 1, numbers: ['A1', 'B2'],
    title: '申请号列表', path: '/n.pt' });
  assert.equal(n.downType, 7);
  assert.equal(n.numberList, 'A1,B2');
  assert.equal(n.sumPat, 2);

  const t = L.topicTaskParam({ id: 'I', downid: 'D', topic: { id: 101, title: '锂离子电池', expl: '名称=锂离子电池' },
    byteCheck: 1, path: '/t.pt' });
  assert.equal(t.downType, 3);
  assert.equal(t.topicid, '101');
  assert.equal(t.srchExpr, '名称=锂离子电池');

  const p = L.packageTaskParam({ id: 'I', downid: 'D', issueName: '2026-12-07 周更新', folder: '/dl',
    zip: { url: 'http://h/files/packages/a.zip', zipName: 'a.zip', fileSize: 1047092 } });
  assert.deepEqual(p, { id: 'I', downid: 'D', downType: 2, downUrl: 'http://h/files/packages/a.zip',
    fileDes: '2026-12-07 周更新 a.zip', desFullPath: '/dl/a.zip', dblTotal: 1023 });
});

test('progress, quotas and the sign-in record', () => {
  assert.equal(L.progressOf(null), 0);
  assert.equal(L.progressOf({ detail: [{ sumOK: '50', sumSel: '100' }, { sumOK: '100', sumSel: '100' }] }), 0.75);
  assert.equal(L.progressOf({ detail: [{ typeName: 'weekzip', sumOK: '2e+06', sumSel: '2e+06' }] }), 1);
  assert.equal(L.progressOf({ detail: [{ sumOK: '5', sumSel: '0' }] }), 0);

  const meters = L.quotaMeters({ CntOnPDF: 250, MaxCntOnPDF: 1000, CntOnBIB: 5, MaxCntOnBIB: 0 });
  assert.deepEqual(meters.find((m) => m.key === 'PDF'), { key: 'PDF', label: 'PDF', used: 250, max: 1000, ratio: 0.25 });
  assert.equal(meters.find((m) => m.key === 'BIB').ratio, 0);

  const record = L.loginRecord({ strUserName: 'demo', bAutoLogin: 1, iDefContent: '3' }, { bDelFile: true });
  assert.deepEqual(record, { strUserName: 'demo', strPassword: '', strDefSaveDir: '', bSavePass: false,
    bAutoLogin: false, bClosePrompt: true, bCloseMinimize: true, bLastLoginUser: false, bDelFile: true,
    bAutoDownOrder: false, iDefContent: 1 });
  assert.equal(L.loginRecord({ iDefContent: 63 }).iDefContent, 63);

  const history = { HisUser: [
    { strUserName: 'a', bLastLoginUser: false, bAutoLogin: true },
    { strUserName: 'b', bLastLoginUser: true, bAutoLogin: false },
  ] };
  assert.equal(L.autoLoginUser(history), null);
  history.HisUser[1].bAutoLogin = true;
  assert.equal(L.autoLoginUser(history).strUserName, 'b');
  assert.equal(L.autoLoginUser(undefined), null);
});

test('database range from the configuration', () => {
  assert.deepEqual(L.parseDbRange('FMZL:中国发明专利, SYXX:实用新型,WGZL'), [
    { code: 'FMZL', label: '中国发明专利' }, { code: 'SYXX', label: '实用新型' }, { code: 'WGZL', label: 'WGZL' }]);
  assert.deepEqual(L.parseDbRange(''), []);
});

test('addresses of the settings: full ones as they are, relative ones under the open-API address', () => {
  const cases = [
    ['api-beta/', 'http://127.0.0.1:7630/', 'http://127.0.0.1:7630/api-beta/'],
    ['/files/', 'http://127.0.0.1:41000', 'http://127.0.0.1:41000/files/'],
    ['https://example.test/x', 'http://127.0.0.1:7630/', 'https://example.test/x'],
    ['', 'http://127.0.0.1:7630/', ''],
  ];
  for (const [address, base, want] of cases) assert.equal(L.resolveAddress(address, base), want);
});

test('browse request: shown columns plus the ones the row actions need, filters and sort', () => {
  const param = L.browseParam({ id: 'I', downid: 'D', page: 2, size: 20, sort: { key: 'pubDate', dir: 'desc' },
    filters: { title: ' 电池 ', applicantName: '' }, columns: ['title', 'pubNumber'] });
  assert.deepEqual(param, { id: 'I', downid: 'D', exp: [{ col: 'title', value: '电池' }], order: 'pubDate desc',
    displayCols: 'title,pubNumber,pdf_path,xml_path', from: 40, to: 60 });
  assert.equal(L.browseParam({ id: 'I', downid: 'D', page: 0, size: 5, sort: null, columns: [] }).order, '');
});

test('a type reads as what arrived of what was selected, with the documents without data apart', () => {
  const cases = [
    { d: { typeName: 'pdf', sumOK: '300', sumSel: '300', sumNA: '12', sumFail: '0' },
      want: { arrived: 288, selected: 300, notAvailable: 12, failed: 0, complete: false }, note: '12 件不可用' },
    { d: { typeName: 'abs', sumOK: '20', sumSel: '20', sumNA: '0', sumFail: '0' },
      want: { arrived: 20, selected: 20, notAvailable: 0, failed: 0, complete: true }, note: '' },
    { d: { typeName: 'xml', sumOK: '8', sumSel: '10', sumNA: '1', sumFail: '2' },
      want: { arrived: 7, selected: 10, notAvailable: 1, failed: 2, complete: false }, note: '1 件不可用，2 件失败' },
    // An answer of an older engine has no sumNA: nothing is claimed missing.
    { d: { typeName: 'prs', sumOK: '5', sumSel: '7' },
      want: { arrived: 5, selected: 7, notAvailable: 0, failed: 0, complete: false }, note: '' },
    // Counts that disagree never show more done than selected.
    { d: { typeName: 'prs', sumOK: '22', sumSel: '20', sumNA: '30', sumFail: '4' },
      want: { arrived: 0, selected: 20, notAvailable: 20, failed: 0, complete: false }, note: '20 件不可用' },
  ];
  for (const { d, want, note } of cases) {
    const a = L.typeAccount(d);
    assert.deepEqual({ arrived: a.arrived, selected: a.selected, notAvailable: a.notAvailable, failed: a.failed,
      complete: a.complete }, want, JSON.stringify(d));
    assert.equal(L.typeNote(a), note);
  }
});

test('a completed task with documents not available says so in its status line', () => {
  const detail = { detail: [
    { typeName: 'abs', sumOK: '20', sumSel: '20', sumNA: '2' },
    { typeName: 'pdf', sumOK: '20', sumSel: '20', sumNA: '5' },
  ] };
  assert.deepEqual(L.statusLine(4, detail), { label: '已完成，7 项不可用', tone: 'partial' });
  assert.deepEqual(L.statusLine(4, { detail: [{ typeName: 'abs', sumOK: '3', sumSel: '3', sumNA: '0' }] }),
    { label: '已完成', tone: 'done' });
  assert.deepEqual(L.statusLine(3, detail), { label: '已暂停', tone: 'pause' });
  assert.deepEqual(L.statusLine(4, null), { label: '已完成', tone: 'done' });
});

test('a task waiting to be tried again after an outage names the time of its next try and counts as active', () => {
  assert.deepEqual(L.statusLine(12, null, false, '2026-12-14 16:40:05'), { label: '等待重试（16:40:05）', tone: 'wait' });
  assert.deepEqual(L.statusLine(12, null, false, undefined), { label: '等待重试', tone: 'wait' });
  // Pausing is what stops the retries, so the row offers pause rather than play.
  assert.equal(L.isActive(12), true);
  assert.equal(L.isActive(5), false);
});

test('a refused token is told by HTTP 401 or an answer with status 11421, nothing else', () => {
  const cases = [
    ['', 401, true],
    ['{"status":11421,"message":"token无效或已过期"}', 0, true],
    ['{"status":0,"results":[]}', 0, false],
    ['{"status":10003}', 0, false],
    ['not json', 0, false],
    ['', 404, false],
    [undefined, undefined, false],
  ];
  for (const [body, status, refused] of cases) assert.equal(L.tokenRefused(body, status), refused, String(body) + ' ' + status);
});

test('a document without a file says why its open button is off', () => {
  const cases = [
    { kind: 'PDF', path: '/t/PDF/FMZL/1/CN1A.PDF', done: false, want: { enabled: true, title: '打开 PDF' } },
    { kind: 'PDF', path: '', done: true, want: { enabled: false, title: '服务端没有此文献的 PDF 全文' } },
    { kind: 'XML', path: '', done: false, want: { enabled: false, title: 'XML 尚未下载' } },
    { kind: 'XML', path: undefined, done: true, want: { enabled: false, title: '服务端没有此文献的 XML 全文' } },
  ];
  for (const { kind, path, done, want } of cases) assert.deepEqual(L.fileButton(kind, path, done), want);
});

test('the documents without data read as rows, CSV and numbers', () => {
  const answer = { id: 't', downid: '1', types: [
    { typeName: 'pdf', notAvailable: 1, failed: 1, documents: [
      { pubNumber: 'CN1A', appNumber: 'CN2019.1', reason: 'notAvailable' },
      { pubNumber: 'CN2A', appNumber: 'CN2020,"x"', reason: 'failed' }] },
    { typeName: 'abs', notAvailable: 1, failed: 0, documents: [{ pubNumber: 'CN1A', appNumber: '', reason: 'notAvailable' }] },
  ] };
  const rows = L.missingRows(answer);
  assert.deepEqual(rows.map((r) => [r.type, r.pubNumber, r.reason]),
    [['PDF 全文', 'CN1A', '服务端没有'], ['PDF 全文', 'CN2A', '下载失败'], ['著录项目', 'CN1A', '服务端没有']]);
  assert.equal(L.missingCsv(rows),
    '类型,公开号,申请号,原因\r\nPDF 全文,CN1A,CN2019.1,服务端没有\r\nPDF 全文,CN2A,"CN2020,""x""",下载失败\r\n' +
    '著录项目,CN1A,,服务端没有\r\n');
  assert.deepEqual(L.missingNumbers(rows), ['CN1A', 'CN2A']);
  assert.deepEqual(L.missingRows(null), []);
});

test('the delete-with-data question names the files that go and those other tasks keep', () => {
  const cases = [
    { plan: { remove: 10, keep: 0, keptFor: [] }, text: '将永久删除 10 个已下载的文件。' },
    { plan: { remove: 0, keep: 12, keptFor: ['B'] }, text: '没有可删除的已下载文件；12 个文件仍被任务 B 使用，将保留。' },
    { plan: { remove: 3, keep: 2, keptFor: ['B', 'C'], outside: 1 },
      text: '将永久删除 3 个已下载的文件；2 个文件仍被任务 B、C 使用，将保留；1 个文件不在任务的文件夹中，不会删除。' },
    { plan: { remove: 1, keep: 1 }, text: '将永久删除 1 个已下载的文件；1 个文件仍被其他任务使用，将保留。' },
    { plan: null, text: '没有可删除的已下载文件。' },
  ];
  for (const c of cases) assert.equal(L.deletePlanText(c.plan), c.text, JSON.stringify(c.plan));
  assert.equal(L.deletedText(null), '任务已删除');
  assert.equal(L.deletedText({ remove: 3, keep: 0 }), '任务已删除');
  assert.equal(L.deletedText({ remove: 0, keep: 12, keptFor: ['B'] }), '任务已删除；12 个文件仍被任务 B 使用，已保留');
});

test('an export that could not copy every file is not shown as complete', () => {
  const cases = [
    { result: { ok: true, message: '' }, outcome: { tone: 'ok', text: '导出完成：/out' } },
    { result: { ok: true, message: 'PDF 导出 288 个，缺少 12 个' },
      outcome: { tone: 'warn', text: '导出未完成：PDF 导出 288 个，缺少 12 个' } },
    { result: { ok: false, message: 'patents is 0' }, outcome: { tone: 'error', text: '导出失败：patents is 0' } },
    { result: { ok: false, message: '' }, outcome: { tone: 'error', text: '导出失败：未知错误' } },
  ];
  for (const c of cases) assert.deepEqual(L.exportOutcome(c.result, '/out'), c.outcome, JSON.stringify(c.result));
});

test('a task with a damaged database says so whatever its status, and only a number list cannot be fetched again', () => {
  for (const status of [3, 4]) {
    assert.deepEqual(L.statusLine(status, null, true), { label: '数据库损坏', tone: 'fail' });
  }
  const cases = [
    [{ damaged: true, downType: L.KIND.expression }, true],
    [{ damaged: true, downType: L.KIND.topic }, true],
    [{ damaged: true, downType: L.KIND.publicationNumbers }, false],
    [{ damaged: true, downType: L.KIND.applicationNumbers }, false],
    [{ downType: L.KIND.expression }, false],
    [null, false],
  ];
  for (const [task, expected] of cases) assert.equal(L.canRedownload(task), expected, JSON.stringify(task));
});

test('a task row says how many usage reports wait for the service, and nothing when none or the value is odd', () => {
  const cases = [
    [{ reportsWaiting: 3 }, '3 条用量报告待发送'],
    [{ reportsWaiting: 1 }, '1 条用量报告待发送'],
    [{ reportsWaiting: 0 }, ''],
    [{}, ''],
    [{ reportsWaiting: -2 }, ''],
    [{ reportsWaiting: 'x' }, ''],
    [null, ''],
  ];
  for (const [task, expected] of cases) assert.equal(L.reportsNote(task), expected, JSON.stringify(task));
});

test('the task list: running and waiting first, then the chosen order; search by name and expression', () => {
  const t = (id, fileDes, downStatus) => ({ id, downid: 'd' + id, fileDes, downStatus, downType: 1 });
  // In the engine's order: newest first.
  const tasks = [t('1', '锂电池', 4), t('2', 'Battery 综述', 3), t('3', '光伏', 2), t('4', '电池隔膜', 1), t('5', '风电', 5)];
  const ids = (list) => list.map((x) => x.id).join(',');
  const progress = { 1: 1, 2: 0.2, 3: 0.5, 4: 0, 5: 0.9 };
  const cases = [
    { o: {}, want: '3,4,1,2,5' },
    { o: { desc: true }, want: '3,4,5,2,1' },
    { o: { sort: 'progress' }, want: '3,4,2,5,1' },
    { o: { sort: 'progress', desc: true }, want: '3,4,1,5,2' },
    { o: { sort: 'status' }, want: '3,4,2,1,5' },
    { o: { query: '电池' }, want: '4,1' },
    { o: { query: 'battery' }, want: '2' },
    { o: { query: '  电池   隔膜 ' }, want: '4' },
    // The expression is known for the tasks whose details were read.
    { o: { query: 'sample=' }, want: '5' },
    { o: { query: '检索式' }, want: '3,4,1,2,5' },
    { o: { query: 'nothing' }, want: '' },
  ];
  for (const c of cases) {
    const o = Object.assign({ progress: (x) => progress[x.id], expression: (x) => (x.id === '5' ? 'sample=200' : '') }, c.o);
    assert.equal(ids(L.arrangeTasks(tasks, o)), c.want, JSON.stringify(c.o));
  }
  assert.equal(ids(L.arrangeTasks(tasks, { sort: 'name' })).split(',').slice(0, 2).join(','), '3,4', 'active first by name too');
  assert.equal(tasks.map((x) => x.id).join(','), '1,2,3,4,5', 'the list read is not reordered in place');
  // A task waiting to retry after an outage stays up with the waiting ones, not among the paused.
  const retrying = [t('1', '甲', 3), t('2', '乙', 12), t('3', '丙', 2)];
  assert.equal(ids(L.arrangeTasks(retrying, {})), '3,2,1');
});

test('bulk actions start what can start and pause what runs or waits', () => {
  const t = (id, downStatus, extra) => Object.assign({ id, downid: 'd', downStatus }, extra || {});
  const plan = L.bulkPlan([t('run', 2), t('wait', 1), t('pause', 3), t('fail', 5), t('done', 4), t('broken', 3, { damaged: true })]);
  assert.deepEqual(plan.start.map((x) => x.id), ['pause', 'fail']);
  assert.deepEqual(plan.pause.map((x) => x.id), ['run', 'wait']);
  assert.equal(plan.remove.length, 6);
});

test('progress as people read it: the engine weighted ratio, speed and times only while running', () => {
  const cases = [
    { s: -1, want: '—' }, { s: 'x', want: '—' }, { s: 0, want: '0 秒' }, { s: 59.6, want: '1 分' }, { s: 200, want: '3 分 20 秒' },
    { s: 3600, want: '1 小时' }, { s: 3900, want: '1 小时 5 分' }, { s: 49 * 3600, want: '2 天 1 小时' },
  ];
  for (const c of cases) assert.equal(L.formatDuration(c.s), c.want, String(c.s));

  // 50 % of the documents but PDFs, the slow part, at 8 of 300: the engine's weighted ratio wins.
  const detail = { detail: [{ typeName: 'abs', sumOK: '300', sumSel: '300' }, { typeName: 'pdf', sumOK: '8', sumSel: '300' }],
    progress: { ratio: 0.1188, basis: 'work', docsPerMinute: 12.25, bytesPerSecond: 2048, elapsedSeconds: 95, remainingSeconds: 1300,
      weights: { abs: 1, pdf: 10 } } };
  const running = L.progressView(detail, L.STATUS.running);
  assert.equal(running.ratio, 0.1188);
  assert.equal(running.speed, '12 件/分 · 2.0 KB/s');
  assert.equal(running.remaining, '剩余 21 分 40 秒');
  assert.equal(running.elapsed, '已用 1 分 35 秒');
  assert.match(running.tooltip, /不是各类型百分比的平均.*著录项目 1，PDF 全文 10/);
  const paused = L.progressView(detail, L.STATUS.paused);
  assert.equal(paused.speed, '');
  assert.equal(paused.remaining, '');
  // Without the engine's block, the plain count; out-of-range values are held to [0, 1].
  assert.equal(L.progressView({ detail: detail.detail }, L.STATUS.running).ratio, 308 / 600);
  assert.equal(L.progressView({ progress: { ratio: 7 } }, L.STATUS.running).ratio, 1);
  assert.equal(L.progressView({ progress: { ratio: 0.5, basis: 'bytes' } }, 2).tooltip, '进度按已下载的字节计算');
  assert.equal(L.progressView(null, 2).ratio, 0);
});

test('a numbers file: one per line or separated, CSV quoting dropped, the lines that hold no number named', () => {
  const file = '\uFEFF公开号,名称\r\n"CN100000000A","一种电池"\r\ncn100000001a , CN100000002A\n\nCN100000000A\tCN100000003A\n<b>x</b>\n';
  const parsed = L.parseNumberFile(file);
  assert.deepEqual(parsed.numbers, ['CN100000000A', 'CN100000001A', 'CN100000002A', 'CN100000003A']);
  assert.equal(parsed.duplicates, 1);
  assert.deepEqual(parsed.invalid, [{ line: 1, text: '公开号' }, { line: 1, text: '名称' }, { line: 2, text: '一种电池' }, { line: 6, text: '<b>x</b>' }]);
  assert.equal(L.numberFileReport('nums.csv', parsed), '从“nums.csv”读取了 4 个号码（另有 1 个重复）；第 1、2、6 行有不是号码的内容');
  assert.equal(L.numberFileReport('a.txt', L.parseNumberFile('CN1A\nCN2A')), '从“a.txt”读取了 2 个号码');
  assert.deepEqual(L.parseNumberFile(''), { numbers: [], invalid: [], duplicates: 0 });
});

test('browse columns fit the table: the title takes the room, the others give way to a floor, set widths stay', () => {
  const cols = L.BROWSE_COLUMNS.filter((c) => c.shown);
  const sum = (w) => Object.values(w).reduce((a, b) => a + b, 0);
  // 1280 × 800: the table has about 920 px beside the row actions.
  const roomy = L.fitColumns(cols, 920);
  assert.equal(sum(roomy), 920);
  assert.ok(roomy.title >= 250, 'the title is the wide one: ' + roomy.title);
  assert.equal(roomy.pubDate, 96);
  // Narrow: every column stays on screen, none below its floor, the title at its floor.
  const narrow = L.fitColumns(cols, 700);
  assert.equal(sum(narrow), 700);
  assert.ok(narrow.title >= 200 && narrow.title < 210, 'the title near its floor: ' + narrow.title);
  for (const [key, w] of Object.entries(narrow)) assert.ok(w >= 64, key + ' ' + w);
  // A width the user dragged stays; the title takes what is left.
  const dragged = L.fitColumns(cols, 920, { applicantName: 300 });
  assert.equal(dragged.applicantName, 300);
  assert.equal(sum(dragged), 920);
  // Too many columns for the room: the floor holds and the table scrolls.
  const all = L.fitColumns(L.BROWSE_COLUMNS, 600);
  assert.ok(sum(all) > 600);
  for (const w of Object.values(all)) assert.ok(w >= 64);
  // Without a title column nothing is flexible.
  assert.deepEqual(L.fitColumns([{ key: 'a', width: 100 }], 500), { a: 100 });
});

test('jumping to a page: a number typed by a person, held to the pages there are', () => {
  const cases = [['1', 6000, 0], ['6000', 6000, 5999], ['99999', 6000, 5999], [' 12 ', null, 11], ['0', 10, null], ['x', 10, null], ['', 10, null], ['2.7', 10, 1]];
  for (const [text, pages, want] of cases) assert.equal(L.jumpPage(text, pages), want, JSON.stringify([text, pages]));
});

test('the quota a new task will use, per chosen type, against what is left', () => {
  const counts = { CntOnBIB: 300, MaxCntOnBIB: 1000000, CntOnPDF: 140, MaxCntOnPDF: 150, CntOnXML: 0, MaxCntOnXML: 0 };
  const rows = L.quotaEstimate(0x01 | 0x02 | 0x04, 300, counts);
  assert.deepEqual(rows.map((r) => [r.key, r.use, r.left, r.over, r.known]),
    [['abs', 300, 999700, false, true], ['pdf', 300, 10, true, true], ['xml', 300, 0, false, false]]);
  assert.equal(L.quotaEstimateText(rows[0]), '将使用 著录 配额 300 / 剩余 999 700');
  assert.equal(L.quotaEstimateText({ label: 'PDF', use: 1234567, left: 12, known: true }), '将使用 PDF 配额 1 234 567 / 剩余 12');
  assert.equal(L.quotaEstimateText(rows[2]), '将使用 XML 配额 300');
  // Used beyond the allowance leaves nothing, not a negative.
  assert.equal(L.quotaEstimate(0x02, 1, { CntOnPDF: 200, MaxCntOnPDF: 150 })[0].left, 0);
  assert.deepEqual(L.quotaEstimate(0, 5, counts), []);
});
