'use strict';
// The overview tab's tables: which charts an answer gives, what a click on a bar filters browse by, and a
// chart's numbers as a table.
const test = require('node:test');
const assert = require('node:assert');
const O = require('../../Skin/MRQ/js/overview_logic.js');

const answer = {
  status: 0, documents: 5,
  groups: {
    year: [{ key: '', label: '未知', count: 1 }, { key: '2019', label: '2019', count: 4 }],
    appyear: [],
    db: [{ key: 'FMZL', label: 'FMZL', count: 5 }],
    applicant: [{ key: '华为技术有限公司', label: '华为技术有限公司', count: 3 }],
    ipc: [{ key: 'H01M10/', label: 'H01M10', count: 2 }, { key: 'G06F', label: 'G06F', count: 1 }],
    legal: [{ key: 'ES', label: '实质审查的生效', count: 7 }],
    pdf: [{ key: 'with', label: '有', count: 0 }, { key: 'without', label: '无', count: 0 }],
  },
};

test('charts follow the table order and leave out groups without counts', () => {
  const charts = O.overviewCharts(answer);
  assert.deepStrictEqual(charts.map((c) => c.group), ['year', 'db', 'applicant', 'ipc', 'legal']);
  assert.deepStrictEqual(O.overviewCharts({}), []);
  assert.deepStrictEqual(O.overviewCharts({ groups: { year: 'not a list' } }), []);
});

test('a bar filters browse by its key on the chart column', () => {
  const byGroup = Object.fromEntries(O.overviewCharts(answer).map((c) => [c.group, c]));
  const cases = [
    [byGroup.year, answer.groups.year[1], { col: 'pubDate', value: '2019' }],
    [byGroup.year, answer.groups.year[0], null], // an unknown year is no text to look for
    [byGroup.db, answer.groups.db[0], { col: 'dbName', value: 'FMZL' }],
    [byGroup.applicant, answer.groups.applicant[0], { col: 'applicantName', value: '华为技术有限公司' }],
    [byGroup.ipc, answer.groups.ipc[0], { col: 'mainIpc', value: 'H01M 10/' }],
    [byGroup.ipc, { key: 'weird/' }, { col: 'mainIpc', value: 'weird/' }],
    [byGroup.legal, answer.groups.legal[0], null],
    [undefined, answer.groups.db[0], null],
  ];
  for (const [chart, bucket, expected] of cases) assert.deepStrictEqual(O.overviewFilter(chart, bucket), expected);
});

test('numbers copy as a tab-separated table whose cells hold no tabs or line ends', () => {
  const chart = { title: '申请人', unit: '件', buckets: [{ key: 'a', label: 'A\tB\nC', count: 3 }, { key: 'x', count: '2' }] };
  assert.strictEqual(O.overviewTable(chart), '申请人\t件数\nA B C\t3\nx\t2\n');
  assert.strictEqual(O.overviewTable({ title: '法律状态', unit: '条', buckets: [] }), '法律状态\t条数\n');
});

test('picture file names hold no separators', () => {
  assert.strictEqual(O.overviewFileName('电池/2020: 任务', { title: '按公开年份' }, 'png'), '电池_2020_任务-按公开年份.png');
  assert.strictEqual(O.overviewFileName('', { title: 'T' }, 'svg'), '任务-T.svg');
});
