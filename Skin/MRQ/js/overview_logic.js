// The overview tab's tables without the DOM: which charts it draws from a getTaskOverview answer, the browse
// filter a click on a bar stands for, and a chart's numbers as a table to paste elsewhere.
(function (root) {
  'use strict';

  // One chart per group of the answer, in this order. `filter` is the browse column a bar's key is looked for
  // in; groups without one are not clickable.
  const OVERVIEW_CHARTS = [
    { group: 'year', title: '按公开年份', kind: 'line', filter: 'pubDate', unit: '件' },
    { group: 'appyear', title: '按申请年份', kind: 'line', filter: 'appDate', unit: '件' },
    { group: 'db', title: '按数据库', kind: 'bar', filter: 'dbName', unit: '件' },
    { group: 'applicant', title: '申请人前 20 位', kind: 'hbar', filter: 'applicantName', unit: '件' },
    { group: 'ipc', title: 'IPC 主组前 20 位', kind: 'hbar', filter: 'mainIpc', unit: '件' },
    { group: 'legal', title: '法律状态事件', kind: 'hbar', filter: null, unit: '条' },
    { group: 'pdf', title: 'PDF 全文', kind: 'bar', filter: null, unit: '件' },
    { group: 'xml', title: 'XML 全文', kind: 'bar', filter: null, unit: '件' },
  ];

  function bucketsOf(overview, group) {
    const groups = (overview && overview.groups) || {};
    return Array.isArray(groups[group]) ? groups[group] : [];
  }

  // The charts worth drawing: those with at least one count.
  function overviewCharts(overview) {
    return OVERVIEW_CHARTS.map((chart) => Object.assign({}, chart, { buckets: bucketsOf(overview, chart.group) }))
      .filter((chart) => chart.buckets.some((b) => Number(b.count) > 0));
  }

  // The browse filter for a bar: { col, value }, or null where the bar stands for no text a filter can find
  // (an unknown year, a group without a browse column). A main group is looked for as subclass and group
  // number apart ("H01M 10/"), so that it is found with or without a blank in the stored class.
  function overviewFilter(chart, bucket) {
    if (!chart || !chart.filter || !bucket) return null;
    const key = String(bucket.key || '').trim();
    if (!key) return null;
    if (chart.group === 'ipc') {
      const m = /^([A-Z]\d\d[A-Z])(.*)$/.exec(key);
      return { col: chart.filter, value: m ? m[1] + ' ' + m[2] : key };
    }
    return { col: chart.filter, value: key };
  }

  // A chart's numbers as tab-separated lines with a heading, as spreadsheets take them from the clipboard.
  function overviewTable(chart) {
    const clean = (text) => String(text === undefined || text === null ? '' : text).replace(/[\t\r\n]+/g, ' ');
    const lines = [clean(chart.title) + '\t' + (chart.unit === '条' ? '条数' : '件数')];
    for (const b of chart.buckets || []) lines.push(clean(b.label || b.key) + '\t' + (Number(b.count) || 0));
    return lines.join('\n') + '\n';
  }

  // A file name for a chart's picture: the task's description and the chart's title, without characters
  // that file systems refuse.
  function overviewFileName(taskName, chart, extension) {
    const base = (String(taskName || '任务') + '-' + chart.title).replace(/[\\/:*?"<>|\s]+/g, '_');
    return base + '.' + extension;
  }

  const overviewLogic = { OVERVIEW_CHARTS, overviewCharts, overviewFilter, overviewTable, overviewFileName };

  root.Kelda = root.Kelda || {};
  root.Kelda.overviewLogic = overviewLogic;
  if (typeof module !== 'undefined' && module.exports) module.exports = overviewLogic;
})(typeof window !== 'undefined' ? window : globalThis);
