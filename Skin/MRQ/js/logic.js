// Pure logic of the page: bit sets, query texts, paging, expressions, number lists. No DOM and no kdApp here, so
// the same file runs in the page (as a classic script filling Kelda.logic) and under Node's test runner.
(function (root) {
  'use strict';

  // The domain's tables as the engine keeps them; a test compares them with the engine's own dump, so neither
  // side can drift from the other. Content types in the order the page shows them.
  const CONTENT_TYPES = [
    { bit: 0x01, doneBit: 0x010000, key: 'abs', label: '著录项目' },
    { bit: 0x02, doneBit: 0x020000, key: 'pdf', label: 'PDF 全文' },
    { bit: 0x04, doneBit: 0x040000, key: 'xml', label: 'XML 全文' },
    { bit: 0x08, doneBit: 0x080000, key: 'prs', label: '法律状态' },
    { bit: 0x10, doneBit: 0x100000, key: 'cit', label: '引证' },
    { bit: 0x20, doneBit: 0x200000, key: 'fam', label: '同族' },
  ];
  const ALL_CONTENT = CONTENT_TYPES.reduce((bits, t) => bits | t.bit, 0);

  // Task statuses as stored. An unfinished task may still run; tone picks the badge's colour.
  const TASK_STATUSES = [
    { value: 1, word: 'waiting', label: '等待中', unfinished: true, tone: 'wait' },
    { value: 2, word: 'running', label: '下载中', unfinished: true, tone: 'run' },
    { value: 3, word: 'paused', label: '已暂停', unfinished: true, tone: 'pause' },
    { value: 4, word: 'completed', label: '已完成', unfinished: false, tone: 'done' },
    { value: 5, word: 'failed', label: '失败', unfinished: true, tone: 'fail' },
    { value: 7, word: 'completed', label: '已完成', unfinished: false, tone: 'done' },
    { value: 8, word: 'retired', label: '已停用', unfinished: false, tone: 'gone' },
    { value: 10, word: 'completed', label: '已完成', unfinished: false, tone: 'done' },
    { value: 11, word: 'deleted', label: '已删除', unfinished: false, tone: 'gone' },
    { value: 12, word: 'retrying', label: '等待重试', unfinished: true, tone: 'wait' },
    { value: 255, word: 'new', label: '新建', unfinished: false, tone: 'wait' },
  ];
  const STATUS = { waiting: 1, running: 2, paused: 3, completed: 4, failed: 5, retired: 8, deleted: 11, retrying: 12 };
  const TASK_STATUS = {};
  for (const row of TASK_STATUSES) TASK_STATUS[row.value] = row;

  const TASK_KIND_ROWS = [
    { value: 1, word: 'expression', label: '检索式', icon: 'search' },
    { value: 2, word: 'package', label: '周更新包', icon: 'package' },
    { value: 3, word: 'topic', label: '专题', icon: 'topic' },
    { value: 4, word: 'topicSubscription', label: '专题订阅', icon: 'topic' },
    { value: 5, word: 'expressionSubscription', label: '检索式订阅', icon: 'search' },
    { value: 6, word: 'publicationNumbers', label: '公开号列表', icon: 'hash' },
    { value: 7, word: 'applicationNumbers', label: '申请号列表', icon: 'hash' },
  ];
  const KIND = {};
  const TASK_KINDS = {};
  for (const row of TASK_KIND_ROWS) {
    KIND[row.word] = row.value;
    TASK_KINDS[row.value] = row.label;
  }

  // Control commands of ctrlDownTask.
  const COMMANDS = [
    { value: 1, word: 'start' },
    { value: 2, word: 'pause' },
    { value: 3, word: 'deleteUnfinished' },
    { value: 4, word: 'deleteCompleted' },
    { value: 5, word: 'moveToFront' },
  ];
  const CTRL = {};
  for (const row of COMMANDS) CTRL[row.word] = row.value;

  // The row of a stored status; a value no row has says so rather than borrowing another status's words.
  function statusOf(value) {
    return TASK_STATUS[value] || { value, word: 'unknown', label: '未知状态', unfinished: false, tone: 'wait' };
  }
  function isCompleted(status) {
    return statusOf(status).word === 'completed';
  }
  // A task that waits to be tried again after an outage is active too: pausing it stops the retries.
  function isActive(status) {
    return status === STATUS.waiting || status === STATUS.running || status === STATUS.retrying;
  }
  // The command that deletes a task: completed and unfinished tasks are deleted by different commands.
  function deleteCommandFor(status) {
    return isCompleted(status) ? CTRL.deleteCompleted : CTRL.deleteUnfinished;
  }
  // The delete-with-data dialog's account of a getDeletePlan answer: how many files go, and how many stay
  // because other tasks use them.
  function deletePlanText(plan) {
    const remove = Number(plan && plan.remove) || 0;
    const keep = Number(plan && plan.keep) || 0;
    const names = plan && Array.isArray(plan.keptFor) ? plan.keptFor.filter((n) => n) : [];
    let text = remove ? '将永久删除 ' + remove + ' 个已下载的文件' : '没有可删除的已下载文件';
    if (keep) text += '；' + keep + ' 个文件仍被' + (names.length ? '任务 ' + names.join('、') + ' ' : '其他任务') + '使用，将保留';
    const outside = Number(plan && plan.outside) || 0;
    if (outside) text += '；' + outside + ' 个文件不在任务的文件夹中，不会删除';
    return text + '。';
  }
  // What the page says once a task is deleted: with its data, which files stayed for other tasks.
  function deletedText(plan) {
    const keep = Number(plan && plan.keep) || 0;
    if (!keep) return '任务已删除';
    const names = Array.isArray(plan.keptFor) ? plan.keptFor.filter((n) => n) : [];
    return '任务已删除；' + keep + ' 个文件仍被' + (names.length ? '任务 ' + names.join('、') + ' ' : '其他任务') + '使用，已保留';
  }
  // How an export ended, for the export dialog: a success that names files it could not copy is not complete.
  function exportOutcome(result, folder) {
    if (!result || !result.ok) return { tone: 'error', text: '导出失败：' + ((result && result.message) || '未知错误') };
    if (result.message) return { tone: 'warn', text: '导出未完成：' + result.message };
    return { tone: 'ok', text: '导出完成' + (folder ? '：' + folder : '') };
  }
  function kindIcon(kind) {
    const row = TASK_KIND_ROWS.find((k) => k.value === kind);
    return row ? row.icon : 'search';
  }

  // What an export can write: the two CSV files and copies of the full texts.
  const EXPORT_CONTENT = [
    { bit: 1, key: 'bib', label: '著录项目 CSV' },
    { bit: 8, key: 'prs', label: '法律状态 CSV' },
    { bit: 2, key: 'pdf', label: 'PDF 文件' },
    { bit: 4, key: 'xml', label: 'XML 文件' },
  ];

  // Columns of the bibliographic CSV. Bit 31 switches the whole group of rarely used columns at once.
  const GROUP_BIT = 0x80000000;
  const EXPORT_COLUMNS = [
    { bit: 0x1, label: '申请号' },
    { bit: 0x2, label: '公开（公告）号' },
    { bit: 0x4, label: '申请日' },
    { bit: 0x8, label: '公开（公告）日' },
    { bit: 0x10, label: '名称' },
    { bit: 0x20, label: '摘要' },
    { bit: 0x40, label: '主分类号' },
    { bit: 0x80, label: '分类号' },
    { bit: 0x100, label: '申请（专利权）人' },
    { bit: 0x200, label: '发明（设计）人' },
    { bit: 0x400, label: '代理人' },
    { bit: 0x800, label: '专利代理机构' },
    { bit: 0x1000, label: '专利类型' },
    { bit: 0x2000, label: '专利权状态' },
    { bit: 0x4000, label: '最新法律状态' },
    { bit: 0x8000, label: '引证专利' },
    { bit: 0x10000, label: '同族专利' },
    { bit: GROUP_BIT, label: '其他字段（优先权、地址、国际申请、公报等）' },
  ];

  // Columns a person browses by; the key is the browse result key. The widths are what a column starts with;
  // the flexible one takes the room the others leave (fitColumns).
  const BROWSE_COLUMNS = [
    { key: 'pubNumber', label: '公开（公告）号', shown: true, width: 136 },
    { key: 'title', label: '名称', shown: true, width: 320, flex: true },
    { key: 'applicantName', label: '申请（专利权）人', shown: true, width: 170 },
    { key: 'pubDate', label: '公开日', shown: true, width: 96 },
    { key: 'appNumber', label: '申请号', shown: true, width: 146 },
    { key: 'appDate', label: '申请日', shown: false, width: 100 },
    { key: 'mainIpc', label: '主分类号', shown: true, width: 96 },
    { key: 'ipc', label: '分类号', shown: false, width: 140 },
    { key: 'inventroName', label: '发明人', shown: false, width: 160 },
    { key: 'agencyName', label: '代理机构', shown: false, width: 160 },
    { key: 'agentName', label: '代理人', shown: false, width: 100 },
    { key: 'patType', label: '专利类型', shown: false, width: 80 },
    { key: 'lprs', label: '法律状态', shown: false, width: 100 },
    { key: 'dbName', label: '数据库', shown: false, width: 70 },
    { key: 'pages', label: '页数', shown: false, width: 60 },
    { key: 'address', label: '地址', shown: false, width: 200 },
    { key: 'abs', label: '摘要', shown: false, width: 360 },
  ];

  // Widths of the shown columns in a table `available` pixels wide: a width the user set stays; the others
  // start from their own and give way, down to a floor, when they do not fit; the flexible column (the title)
  // takes what is left, at least its floor. Columns that cannot fit even so scroll.
  const MIN_COLUMN = 64;
  const MIN_FLEX = 200;
  function fitColumns(columns, available, userWidths) {
    const user = userWidths || {};
    const widths = {};
    const flex = columns.find((c) => c.flex && !user[c.key]) || null;
    let fixed = 0;
    let shrinkable = 0;
    for (const c of columns) {
      if (c === flex) continue;
      widths[c.key] = user[c.key] ? Math.max(MIN_COLUMN, Math.round(user[c.key])) : c.width;
      fixed += widths[c.key];
      if (!user[c.key]) shrinkable += c.width - MIN_COLUMN;
    }
    const room = Math.max(0, Math.floor(available)) - (flex ? MIN_FLEX : 0);
    if (fixed > room && shrinkable > 0) {
      const cut = Math.min(fixed - room, shrinkable);
      for (const c of columns) {
        if (c === flex || user[c.key]) continue;
        widths[c.key] = Math.max(MIN_COLUMN, Math.floor(c.width - (c.width - MIN_COLUMN) * cut / shrinkable));
      }
      fixed = columns.reduce((sum, c) => sum + (c === flex ? 0 : widths[c.key]), 0);
    }
    if (flex) widths[flex.key] = Math.max(MIN_FLEX, Math.floor(available) - fixed);
    return widths;
  }

  // The last page browse can jump to, and a page number typed by a person held to the pages there are.
  function jumpPage(text, pages) {
    const n = Math.floor(Number(String(text || '').trim()));
    if (!Number.isFinite(n) || n < 1) return null;
    return pages ? Math.min(n, pages) - 1 : n - 1;
  }

  const PAT_TYPES = { 1: '发明', 2: '实用新型', 3: '外观设计', 8: 'PCT 发明', 9: 'PCT 实用新型' };

  function bitsOf(list, selectedKeys) {
    let bits = 0;
    for (const item of list) if (selectedKeys.indexOf(item.key) >= 0) bits |= item.bit;
    return bits;
  }

  // byteCheck of a new task from the keys of the chosen content types ("abs", "pdf", ...).
  function byteCheckOf(keys) {
    return bitsOf(CONTENT_TYPES, keys);
  }

  function contentKeysOf(bits) {
    return CONTENT_TYPES.filter((t) => (bits & t.bit) !== 0).map((t) => t.key);
  }

  // A type is finished for the task when its done bit (the type bit shifted by 16) is set.
  function doneKeysOf(byteCheck) {
    return CONTENT_TYPES.filter((t) => (byteCheck & t.doneBit) !== 0).map((t) => t.key);
  }

  function cntTypeOf(keys) {
    return bitsOf(EXPORT_CONTENT, keys);
  }

  // The column bit set travels as a 32-bit signed integer: with the group bit it is negative, because a number
  // beyond the signed range would cross the bridge as a double and be read as 0.
  function expColOf(bits) {
    let value = 0;
    for (const b of bits) value |= b;
    return value | 0;
  }

  function expColBits(expCol) {
    return EXPORT_COLUMNS.filter((c) => ((expCol | 0) & (c.bit | 0)) !== 0).map((c) => c.bit);
  }

  function getDownTaskQuery(getType, from, to) {
    return 'getType=' + getType + '&from=' + from + '&to=' + to;
  }

  function taskKey(id, downid) {
    return 'id=' + id + '&downid=' + downid;
  }

  // Page n (0-based) of a list shown `size` rows at a time.
  function pageWindow(page, size) {
    const p = Math.max(0, Math.floor(page));
    return { from: p * size, to: p * size + size };
  }

  // Browse answers tell only how many rows came back, so the last page is known from the task's document count
  // where there is no filter, and otherwise from a page that came back short.
  function pageState(page, size, rowsReturned, knownTotal) {
    const hasPrev = page > 0;
    if (knownTotal !== null && knownTotal !== undefined && knownTotal >= 0) {
      const pages = Math.max(1, Math.ceil(knownTotal / size));
      return { hasPrev, hasNext: page + 1 < pages && rowsReturned === size, pages };
    }
    return { hasPrev, hasNext: rowsReturned === size, pages: null };
  }

  // The service's own form encoding: every byte but letters, digits, "/" and "." as %XX with upper-case hex.
  function serviceEncode(text) {
    const bytes = new TextEncoder().encode(String(text));
    let out = '';
    for (const b of bytes) {
      const c = String.fromCharCode(b);
      if (/[A-Za-z0-9/.]/.test(c)) out += c;
      else out += '%' + (b < 16 ? '0' : '') + b.toString(16).toUpperCase();
    }
    return out;
  }

  function joinUrl(base, path) {
    if (!base) return path;
    return base.charAt(base.length - 1) === '/' ? base + path : base + '/' + path;
  }

  // Addresses of the page's settings may be relative: they then hang off the open-API address the program runs
  // with, so one settings file serves whatever service the program was pointed at.
  function resolveAddress(address, openApiBase) {
    const a = String(address || '').trim();
    if (!a || /^[a-z][a-z0-9+.-]*:/i.test(a)) return a;
    return joinUrl(openApiBase, a.replace(/^\/+/, ''));
  }

  // The open API's hit-list request, asking for one hit: its answer carries the total and the count per
  // database, which is all the preview needs.
  function hitCountRequest(openApiBase, session, expression, dbs) {
    const url = joinUrl(openApiBase, 'quorv-api/rs/api/download/dl1/' + session.clientID);
    const body =
      '&openid=' + serviceEncode(session.openID) +
      '&access_token=' + serviceEncode(session.token) +
      '&exp=' + serviceEncode(expression) +
      '&order=' + '&dbs=' + serviceEncode(dbs) + '&option=2' + '&type=' + '&flag=0&from=0&to=1';
    return { url, body };
  }

  // Whether a page request was refused for its token: the open API answers HTTP 401 (its body, status 11421,
  // does not reach the page), the download service a body with status 11421.
  function tokenRefused(body, httpStatus) {
    if (Number(httpStatus) === 401) return true;
    if (typeof body !== 'string' || body === '') return false;
    try {
      return Number(JSON.parse(body).status) === 11421;
    } catch (e) {
      return false;
    }
  }

  // Status 10 is the service's "no hits", which is an answer, not a failure.
  function parseHitCount(body) {
    let answer;
    try {
      answer = JSON.parse(body);
    } catch (e) {
      throw new Error('检索服务的回答无法解析');
    }
    const status = Number(answer.status || 0);
    if (status === 10) return { total: 0, sections: [] };
    if (status !== 0) throw new Error(String(answer.message || '检索失败') + '（' + status + '）');
    const sections = Array.isArray(answer.sectionInfos)
      ? answer.sectionInfos.map((s) => ({ name: String(s.sectionName), count: Number(s.recordNum) || 0 }))
      : [];
    return { total: Number(answer.total) || 0, sections };
  }

  // Fields of the guided expression form and how each becomes a term of the service's expression language.
  const EXPR_FIELDS = {
    title: '名称',
    applicant: '申请（专利权）人',
    ipc: '分类号',
  };

  function compactDate(text) {
    const digits = String(text || '').replace(/[^0-9]/g, '');
    return digits.length === 8 ? digits : '';
  }

  // Joins the filled parts of the guided form with "and". Values that would break out of a term (quotes,
  // parentheses, "=") are refused with a message rather than silently changed.
  function buildExpression(form) {
    const terms = [];
    const raw = String(form.raw || '').trim();
    if (raw) terms.push(raw.indexOf(' and ') >= 0 || raw.indexOf(' or ') >= 0 ? '(' + raw + ')' : raw);
    for (const name of Object.keys(EXPR_FIELDS)) {
      const value = String(form[name] || '').trim();
      if (!value) continue;
      if (/['"()=<>]/.test(value)) throw new Error(EXPR_FIELDS[name] + '中不能含有引号、括号或比较符号');
      terms.push(EXPR_FIELDS[name] + '=' + value);
    }
    const from = compactDate(form.pubFrom);
    const to = compactDate(form.pubTo);
    if (from && to && from > to) throw new Error('公开日的起始日期晚于结束日期');
    if (from) terms.push('公开（公告）日>=' + from);
    if (to) terms.push('公开（公告）日<=' + to);
    return terms.join(' and ');
  }

  // Pasted numbers: separated by commas (ASCII or full width), semicolons, blanks or line breaks; upper-cased;
  // duplicates kept once in their first order; tokens that cannot be a number are listed apart.
  function parseNumberList(text) {
    const tokens = String(text || '').split(/[\s,，;；、]+/);
    const numbers = [];
    const invalid = [];
    const seen = new Set();
    let duplicates = 0;
    for (const raw of tokens) {
      const token = raw.trim().toUpperCase();
      if (!token) continue;
      if (!/^[A-Z]{0,4}[0-9][0-9A-Z.]*$/.test(token) || token.length > 40) {
        invalid.push(raw.trim());
        continue;
      }
      if (seen.has(token)) {
        duplicates += 1;
        continue;
      }
      seen.add(token);
      numbers.push(token);
    }
    return { numbers, invalid, duplicates };
  }

  // A file of numbers (text or CSV): one per line or separated by commas or blanks, as parseNumberList reads
  // them, with each token that is not a number kept with its line (1-based) so the user can find it.
  function parseNumberFile(text) {
    const lines = String(text || '').replace(/^\uFEFF/, '').split(/\r\n|\r|\n/);
    const numbers = [];
    const invalid = [];
    const seen = new Set();
    let duplicates = 0;
    lines.forEach((line, i) => {
      // CSV quoting around a cell is not part of the number.
      const parsed = parseNumberList(line.replace(/"/g, ' '));
      for (const n of parsed.numbers) {
        if (seen.has(n)) duplicates += 1;
        else {
          seen.add(n);
          numbers.push(n);
        }
      }
      duplicates += parsed.duplicates;
      for (const t of parsed.invalid) invalid.push({ line: i + 1, text: t });
    });
    return { numbers, invalid, duplicates };
  }

  // What reading a numbers file came to, in one sentence.
  function numberFileReport(name, parsed) {
    let text = '从“' + name + '”读取了 ' + parsed.numbers.length + ' 个号码';
    if (parsed.duplicates) text += '（另有 ' + parsed.duplicates + ' 个重复）';
    if (parsed.invalid.length) {
      const lines = Array.from(new Set(parsed.invalid.map((x) => x.line)));
      text += '；第 ' + lines.slice(0, 8).join('、') + (lines.length > 8 ? ' 等' : '') + ' 行有不是号码的内容';
    }
    return text;
  }

  // Application numbers carry a check digit after a dot; publication numbers end with a kind letter.
  function guessNumberKind(numbers) {
    if (numbers.length === 0) return 6;
    const withDot = numbers.filter((n) => n.indexOf('.') >= 0).length;
    return withDot * 2 > numbers.length ? 7 : 6;
  }

  // "FMZL:中国发明专利,SYXX:中国实用新型" or just "FMZL,SYXX".
  function parseDbRange(text) {
    return String(text || '')
      .split(/[,，;]/)
      .map((part) => part.trim())
      .filter((part) => part)
      .map((part) => {
        const at = part.indexOf(':');
        return at > 0
          ? { code: part.slice(0, at).trim(), label: part.slice(at + 1).trim() }
          : { code: part, label: part };
      });
  }

  function safeFileName(text) {
    const cleaned = String(text || '')
      .replace(/[\\/:*?"<>|\u0000-\u001f]/g, '_')
      .replace(/\s+/g, ' ')
      .trim();
    return (cleaned || '任务').slice(0, 40);
  }

  function pad2(n) {
    return (n < 10 ? '0' : '') + n;
  }

  function compactTimestamp(date) {
    return (
      date.getFullYear() + pad2(date.getMonth() + 1) + pad2(date.getDate()) +
      pad2(date.getHours()) + pad2(date.getMinutes()) + pad2(date.getSeconds())
    );
  }

  function joinPath(folder, name) {
    const f = String(folder || '');
    if (!f) return name;
    return /[\\/]$/.test(f) ? f + name : f + '/' + name;
  }

  // Each task gets a folder of its own, with its database and the PDF and XML folders beside it.
  function taskDatabasePath(folder, title, date) {
    const name = safeFileName(title) + '_' + compactTimestamp(date);
    return joinPath(joinPath(folder, name), name + '.pt');
  }

  function folderOf(path) {
    const p = String(path || '');
    const at = Math.max(p.lastIndexOf('/'), p.lastIndexOf('\\'));
    return at > 0 ? p.slice(0, at) : p;
  }

  // The parameter of newDownTask for each kind of task the page makes.
  function expressionTaskParam(o) {
    return {
      id: o.id, downid: o.downid, srchExpr: o.expression, downType: KIND.expression, dbs: o.dbs || '',
      byteCheck: o.byteCheck, sumPat: o.sumPat || 0, fileDes: o.title, desFullPath: o.path,
    };
  }

  function topicTaskParam(o) {
    return {
      id: o.id, downid: o.downid, topicid: String(o.topic.id), srchExpr: o.topic.expl, downType: KIND.topic,
      dbs: o.dbs || '', byteCheck: o.byteCheck, sumPat: o.sumPat || 0, fileDes: o.topic.title, desFullPath: o.path,
    };
  }

  function numberListTaskParam(o) {
    return {
      id: o.id, downid: o.downid, downType: o.kind, dbs: o.dbs || '', byteCheck: o.byteCheck,
      sumPat: o.numbers.length, fileDes: o.title, desFullPath: o.path, numberList: o.numbers.join(','),
    };
  }

  function packageTaskParam(o) {
    return {
      id: o.id, downid: o.downid, downType: KIND.package, downUrl: o.zip.url, fileDes: o.issueName + ' ' + o.zip.zipName,
      desFullPath: joinPath(o.folder, o.zip.zipName), dblTotal: Math.ceil((Number(o.zip.fileSize) || 0) / 1024),
    };
  }

  // The browse request of one page: the shown columns plus those the row actions need, a contains-filter per
  // filled column, and the sort as "key asc|desc".
  function browseParam(o) {
    const w = pageWindow(o.page, o.size);
    const cols = o.columns.slice();
    for (const extra of ['pubNumber', 'pdf_path', 'xml_path']) if (cols.indexOf(extra) < 0) cols.push(extra);
    const filters = o.filters || {};
    return {
      id: o.id, downid: o.downid,
      exp: Object.keys(filters).filter((k) => String(filters[k]).trim()).map((k) => ({ col: k, value: String(filters[k]).trim() })),
      order: o.sort ? o.sort.key + ' ' + o.sort.dir : '',
      displayCols: cols.join(','), from: w.from, to: w.to,
    };
  }

  // Progress of a task in [0, 1] from its getTaskDownloaded detail: the sum over content types, or the kilobytes
  // of a package.
  function progressOf(detail) {
    if (!detail || !Array.isArray(detail.detail) || detail.detail.length === 0) return 0;
    let ok = 0;
    let sel = 0;
    for (const d of detail.detail) {
      ok += Number(d.sumOK) || 0;
      sel += Number(d.sumSel) || 0;
    }
    if (sel <= 0) return 0;
    return Math.max(0, Math.min(1, ok / sel));
  }

  // One content type of getTaskDownloaded's detail as people read it: what arrived of what was selected, and
  // the documents without data — not available at the service (finished all the same) or failed after the
  // retries (tried again when the task runs again). Counts the native side sent as text are read as numbers,
  // and none is allowed past the one it is part of.
  function typeAccount(d) {
    const num = (v) => Math.max(0, Math.floor(Number(v) || 0));
    const selected = num(d && d.sumSel);
    const finished = Math.min(num(d && d.sumOK), selected);
    const notAvailable = Math.min(num(d && d.sumNA), finished);
    const failed = Math.min(num(d && d.sumFail), selected - finished);
    return {
      key: String(d && d.typeName),
      selected,
      finished,
      arrived: finished - notAvailable,
      notAvailable,
      failed,
      complete: selected > 0 && finished >= selected && notAvailable === 0,
    };
  }

  // The documents without data over every type of a detail answer.
  function missingOf(detail) {
    const sum = { notAvailable: 0, failed: 0 };
    if (!detail || !Array.isArray(detail.detail)) return sum;
    for (const d of detail.detail) {
      if (d.typeName === 'weekzip') continue;
      const a = typeAccount(d);
      sum.notAvailable += a.notAvailable;
      sum.failed += a.failed;
    }
    return sum;
  }

  // The note a type's chip carries beside its count, empty when everything arrived.
  function typeNote(account) {
    const parts = [];
    if (account.notAvailable > 0) parts.push(account.notAvailable + ' 件不可用');
    if (account.failed > 0) parts.push(account.failed + ' 件失败');
    return parts.join('，');
  }

  // The status line of a task: a completed task with documents the service did not have says so.
  function statusLine(status, detail, damaged, retryAt) {
    // A task whose database is missing or unreadable shows nothing it had; it waits for the user's choice.
    if (damaged) return { label: '数据库损坏', tone: 'fail' };
    const row = statusOf(status);
    if (status === STATUS.retrying && retryAt) {
      // "2026-12-14 16:40:05" -> the time of day: the next try is minutes away, never days.
      const time = String(retryAt).split(' ').pop();
      return { label: row.label + '（' + time + '）', tone: row.tone };
    }
    const missing = missingOf(detail);
    if (row.word === 'completed' && missing.notAvailable > 0) {
      // Summed over the types, so a document without its PDF and its XML counts twice: items, not documents.
      return { label: row.label + '，' + missing.notAvailable + ' 项不可用', tone: 'partial' };
    }
    return { label: row.label, tone: row.tone };
  }

  // The documents of a getTaskMissing answer as rows people read: type label, numbers and the reason.
  const MISSING_REASONS = { notAvailable: '服务端没有', failed: '下载失败' };
  function missingRows(answer) {
    const rows = [];
    for (const t of (answer && Array.isArray(answer.types) ? answer.types : [])) {
      const type = CONTENT_TYPES.find((c) => c.key === t.typeName);
      for (const d of Array.isArray(t.documents) ? t.documents : []) {
        rows.push({ type: type ? type.label : String(t.typeName), pubNumber: String(d.pubNumber || ''),
          appNumber: String(d.appNumber || ''), reason: MISSING_REASONS[d.reason] || String(d.reason || '') });
      }
    }
    return rows;
  }

  // The same rows as CSV (RFC 4180 quoting), with a heading line.
  function missingCsv(rows) {
    const cell = (v) => (/[",\r\n]/.test(v) ? '"' + v.replace(/"/g, '""') + '"' : v);
    const lines = ['类型,公开号,申请号,原因'];
    for (const r of rows) lines.push([r.type, r.pubNumber, r.appNumber, r.reason].map(cell).join(','));
    return lines.join('\r\n') + '\r\n';
  }

  // Each publication number once, in the order first met.
  function missingNumbers(rows) {
    return Array.from(new Set(rows.map((r) => r.pubNumber).filter(Boolean)));
  }

  // The open button of a document's PDF or XML in browse. Without a stored path the type's done bit tells why:
  // a type the task finished has looked at every document, so the service does not have this one's file.
  function fileButton(kind, path, typeDone) {
    if (path) return { enabled: true, title: '打开 ' + kind };
    return { enabled: false, title: typeDone ? '服务端没有此文献的 ' + kind + ' 全文' : kind + ' 尚未下载' };
  }

  // A damaged task can be downloaded again unless its documents were a number list, which was kept only in the
  // lost database; deleting it is always possible.
  function canRedownload(task) {
    return !!(task && task.damaged) && task.downType !== KIND.publicationNumbers && task.downType !== KIND.applicationNumbers;
  }

  // What a task row says of the usage reports the service has not accepted yet; empty when none wait. The
  // engine keeps sending them while the user is signed in.
  function reportsNote(task) {
    const waiting = Number(task && task.reportsWaiting);
    return Number.isInteger(waiting) && waiting > 0 ? waiting + ' 条用量报告待发送' : '';
  }

  // The sign-in record as saveLoginUserInfo takes it: every member with the type the native side accepts.
  function loginRecord(base, changes) {
    const r = Object.assign({}, base || {}, changes || {});
    const flag = (v, d) => (typeof v === 'boolean' ? v : d);
    const content = Number.isInteger(r.iDefContent) ? r.iDefContent : 1;
    return {
      strUserName: String(r.strUserName || ''),
      strPassword: String(r.strPassword || ''),
      strDefSaveDir: String(r.strDefSaveDir || ''),
      bSavePass: flag(r.bSavePass, false),
      bAutoLogin: flag(r.bAutoLogin, false),
      bClosePrompt: flag(r.bClosePrompt, true),
      bCloseMinimize: flag(r.bCloseMinimize, true),
      bLastLoginUser: flag(r.bLastLoginUser, false),
      bDelFile: flag(r.bDelFile, false),
      bAutoDownOrder: flag(r.bAutoDownOrder, false),
      iDefContent: content,
    };
  }

  // The user who asked to be signed in automatically last time, if any.
  function autoLoginUser(history) {
    const users = (history && Array.isArray(history.HisUser)) ? history.HisUser : [];
    return users.find((u) => u.bLastLoginUser && u.bAutoLogin && u.strUserName) || null;
  }

  // Quota meters from getRealTimeDownCnt: used and allowed per content kind.
  const QUOTA_KINDS = [
    { key: 'BIB', label: '著录' },
    { key: 'PDF', label: 'PDF' },
    { key: 'XML', label: 'XML' },
    { key: 'PRS', label: '法律状态' },
    { key: 'CIT', label: '引证' },
    { key: 'FAM', label: '同族' },
    { key: 'ZipFile', label: '更新包' },
  ];

  function quotaMeters(counts) {
    return QUOTA_KINDS.map((k) => {
      const used = Number(counts['CntOn' + k.key]) || 0;
      const max = Number(counts['MaxCntOn' + k.key]) || 0;
      return { key: k.key, label: k.label, used, max, ratio: max > 0 ? Math.min(1, used / max) : 0 };
    });
  }

  // The quota a new task will use: per chosen content type, the documents it would fetch against what is
  // left of that type's quota (getRealTimeDownCnt's counts), and whether it goes over.
  const QUOTA_OF_TYPE = { abs: 'BIB', pdf: 'PDF', xml: 'XML', prs: 'PRS', cit: 'CIT', fam: 'FAM' };
  function quotaEstimate(byteCheck, documents, counts) {
    const c = counts || {};
    const n = Math.max(0, Math.floor(Number(documents) || 0));
    return contentKeysOf(byteCheck).map((key) => {
      const q = QUOTA_OF_TYPE[key];
      const max = Number(c['MaxCntOn' + q]) || 0;
      const used = Number(c['CntOn' + q]) || 0;
      const left = Math.max(0, max - used);
      const label = QUOTA_KINDS.find((k) => k.key === q).label;
      return { key, label, use: n, left, known: max > 0, over: max > 0 && n > left };
    });
  }
  function quotaEstimateText(row) {
    return '将使用 ' + row.label + ' 配额 ' + groupDigits(row.use) + (row.known ? ' / 剩余 ' + groupDigits(row.left) : '');
  }
  // 999700 -> "999 700": exact, in groups of three.
  function groupDigits(n) {
    return String(Math.floor(Number(n) || 0)).replace(/\B(?=(\d{3})+(?!\d))/g, ' ');
  }

  function formatCount(n) {
    const v = Number(n) || 0;
    if (v >= 100000000) return (v / 100000000).toFixed(v % 100000000 ? 1 : 0) + ' 亿';
    if (v >= 10000) return (v / 10000).toFixed(v % 10000 ? 1 : 0) + ' 万';
    return String(v);
  }

  function formatBytes(n) {
    const v = Number(n) || 0;
    if (v >= 1024 * 1024 * 1024) return (v / 1024 / 1024 / 1024).toFixed(1) + ' GB';
    if (v >= 1024 * 1024) return (v / 1024 / 1024).toFixed(1) + ' MB';
    if (v >= 1024) return (v / 1024).toFixed(1) + ' KB';
    return v + ' B';
  }


  // ---- the task list: search, sort, running first ----------------------------------------------------------

  const TASK_SORTS = [
    { key: 'added', label: '添加时间' },
    { key: 'name', label: '名称' },
    { key: 'progress', label: '进度' },
    { key: 'status', label: '状态' },
  ];

  // Running tasks first, then waiting ones, whatever the sort: they are the ones people look for.
  function activityRank(status) {
    if (status === STATUS.running) return 0;
    // A task waiting to retry starts again by itself: it belongs with the waiting ones.
    if (status === STATUS.waiting || status === STATUS.retrying) return 1;
    return 2;
  }

  // A task matches when every word of the query is in its name or, where known, its expression.
  function taskMatches(task, query, expression) {
    const words = String(query || '').toLowerCase().split(/\s+/).filter(Boolean);
    if (!words.length) return true;
    const hay = (String(task.fileDes || '') + '\n' + String(expression || '') + '\n' +
      String(TASK_KINDS[task.downType] || '')).toLowerCase();
    return words.every((w) => hay.indexOf(w) >= 0);
  }

  // The list as shown: filtered by the query, running and waiting first, then by the chosen key; equal rows
  // keep the engine's order (the order tasks were added), so the list does not shuffle while it is polled.
  // o: { query, sort, desc, progress(task) -> [0,1], expression(task) -> text }
  function arrangeTasks(tasks, o) {
    const opts = o || {};
    const progress = opts.progress || (() => 0);
    const expression = opts.expression || (() => '');
    const collator = typeof Intl !== 'undefined' ? new Intl.Collator('zh-CN') : null;
    const compareText = (a, b) => (collator ? collator.compare(a, b) : a < b ? -1 : a > b ? 1 : 0);
    const keyed = tasks
      .map((task, index) => ({ task, index }))
      .filter((r) => taskMatches(r.task, opts.query, expression(r.task)));
    const dir = opts.desc ? -1 : 1;
    keyed.sort((a, b) => {
      const rank = activityRank(a.task.downStatus) - activityRank(b.task.downStatus);
      if (rank) return rank;
      let c = 0;
      switch (opts.sort) {
        case 'name': c = compareText(String(a.task.fileDes || ''), String(b.task.fileDes || '')); break;
        case 'progress': c = progress(a.task) - progress(b.task); break;
        case 'status': c = statusOf(a.task.downStatus).label === statusOf(b.task.downStatus).label ? 0
          : a.task.downStatus - b.task.downStatus; break;
        default: c = a.index - b.index;
      }
      return c ? c * dir : a.index - b.index;
    });
    return keyed.map((r) => r.task);
  }

  // What the bulk bar can do with the chosen tasks: start those that can start, pause those that run or wait.
  function bulkPlan(tasks) {
    const start = [];
    const pause = [];
    for (const t of tasks) {
      if (t.damaged || isCompleted(t.downStatus) || t.downStatus === STATUS.deleted) continue;
      if (isActive(t.downStatus)) pause.push(t);
      else start.push(t);
    }
    return { start, pause, remove: tasks.slice() };
  }

  // ---- readable progress --------------------------------------------------------------------------------

  // "1 小时 5 分", "3 分 20 秒", "45 秒"; a negative or unknown time is a dash.
  function formatDuration(seconds) {
    const s = Math.round(Number(seconds));
    if (!Number.isFinite(s) || s < 0) return '—';
    if (s < 60) return s + ' 秒';
    const m = Math.floor(s / 60);
    if (m < 60) return m + ' 分' + (s % 60 ? ' ' + (s % 60) + ' 秒' : '');
    const h = Math.floor(m / 60);
    if (h < 48) return h + ' 小时' + (m % 60 ? ' ' + (m % 60) + ' 分' : '');
    return Math.floor(h / 24) + ' 天' + (h % 24 ? ' ' + (h % 24) + ' 小时' : '');
  }

  // The engine's progress block of a getTaskDownloaded answer (the parsed JSON) as the list and the panel show
  // it. Without the block the ratio falls back to the plain document count.
  function progressView(detail, status) {
    const p = (detail && detail.progress) || null;
    const num = (v) => (v === undefined || v === null || v === '' ? NaN : Number(v));
    const ratio = p && Number.isFinite(num(p.ratio)) ? Math.max(0, Math.min(1, num(p.ratio))) : progressOf(detail);
    const running = status === STATUS.running;
    const view = { ratio, speed: '', remaining: '', elapsed: '', tooltip: '' };
    if (!p) return view;
    const parts = [];
    const perMinute = num(p.docsPerMinute);
    const perSecond = num(p.bytesPerSecond);
    if (running && perMinute > 0) parts.push(perMinute.toFixed(perMinute < 10 ? 1 : 0) + ' 件/分');
    if (running && perSecond > 0) parts.push(formatBytes(Math.round(perSecond)) + '/s');
    view.speed = parts.join(' · ');
    if (running && num(p.remainingSeconds) >= 0) view.remaining = '剩余 ' + formatDuration(num(p.remainingSeconds));
    if (num(p.elapsedSeconds) > 0) view.elapsed = '已用 ' + formatDuration(num(p.elapsedSeconds));
    view.tooltip = p.basis === 'bytes' ? '进度按已下载的字节计算' : weightsText(p.weights);
    return view;
  }

  // The tooltip of a weighted percentage: what one document of each type counts for.
  function weightsText(weights) {
    const w = weights && typeof weights === 'object' ? weights : {};
    const parts = CONTENT_TYPES.filter((t) => Number(w[t.key]) > 0).map((t) => t.label + ' ' + Number(w[t.key]));
    return '进度按各类内容的工作量加权，不是各类型百分比的平均' + (parts.length ? '。每件文献计：' + parts.join('，') : '');
  }

  const logic = {
    tokenRefused,
    CONTENT_TYPES, ALL_CONTENT, TASK_STATUSES, TASK_STATUS, STATUS, TASK_KIND_ROWS, TASK_KINDS, KIND, COMMANDS, CTRL,
    statusOf, isCompleted, isActive, deleteCommandFor, deletePlanText, deletedText, exportOutcome, kindIcon,
    typeAccount, missingOf, typeNote, statusLine, fileButton, missingRows, missingCsv, missingNumbers, canRedownload,
    reportsNote,
    EXPORT_CONTENT, EXPORT_COLUMNS, GROUP_BIT,
    BROWSE_COLUMNS, PAT_TYPES, QUOTA_KINDS, fitColumns, jumpPage,
    byteCheckOf, contentKeysOf, doneKeysOf, cntTypeOf, expColOf, expColBits, getDownTaskQuery, taskKey,
    pageWindow, pageState, serviceEncode, joinUrl, resolveAddress, hitCountRequest, parseHitCount, buildExpression,
    parseNumberList, parseNumberFile, numberFileReport, guessNumberKind, parseDbRange, safeFileName, compactTimestamp, joinPath, taskDatabasePath,
    folderOf, expressionTaskParam, topicTaskParam, numberListTaskParam, packageTaskParam, browseParam, progressOf,
    loginRecord, autoLoginUser, quotaMeters, quotaEstimate, quotaEstimateText, formatCount, formatBytes,
    TASK_SORTS, activityRank, taskMatches, arrangeTasks, bulkPlan, formatDuration, progressView, weightsText,
  };

  root.Kelda = root.Kelda || {};
  root.Kelda.logic = logic;
  if (typeof module !== 'undefined' && module.exports) module.exports = logic;
})(typeof window !== 'undefined' ? window : globalThis);
