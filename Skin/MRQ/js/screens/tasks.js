// The task list: every task with its kind, status, progress and per-type counts, polled about once a second.
// Rows are kept by task key and updated in place, so nothing moves while the numbers change.
(function (root) {
  'use strict';
  const K = root.Kelda;
  const L = K.logic;
  const { el, clear, setText, icon, button, iconButton, toast, confirm, modal, Poller, errorText, copyText } = K.ui;

  const PAGE = 100;
  // Every task is read at once so that search and sort see the whole list; a user has hundreds, not millions.
  const ALL = 100000;
  const FILTERS = [
    { getType: 0, label: '全部' },
    { getType: 1, label: '未完成' },
    { getType: 2, label: '已完成' },
  ];

  const screen = {
    node: null,
    filter: 0,
    page: 0,
    query: '',
    sort: 'added',
    desc: false,
    selected: new Set(), // task keys ticked for the bulk actions
    shown: [], // the tasks of the page in the order shown
    rows: new Map(), // task key -> { node, parts, task }
    details: new Map(), // task key -> last getTaskDownloaded answer
    poller: null,
    built: false,
    lastError: '',

    build() {
      this.node = root.document.getElementById('screen-tasks');
      const tabs = el('div', { class: 'tabs', role: 'tablist' });
      FILTERS.forEach((f, i) => {
        tabs.appendChild(el('button', {
          type: 'button', class: 'tab' + (i === this.filter ? ' active' : ''), role: 'tab', 'data-test': 'task-filter-' + f.getType,
          onclick: () => this.setFilter(i),
        }, f.label));
      });
      this.tabs = tabs;
      this.summary = el('span', { class: 'muted', 'data-test': 'task-total' });
      this.search = el('input', { type: 'search', class: 'task-search', placeholder: '搜索名称或检索式', 'aria-label': '搜索任务',
        'data-test': 'task-search', oninput: () => { this.query = this.search.value; this.page = 0; this.rerender(); } });
      this.sortSelect = el('select', { 'aria-label': '排序', 'data-test': 'task-sort',
        onchange: () => { this.sort = this.sortSelect.value; this.rerender(); } },
      L.TASK_SORTS.map((o) => el('option', { value: o.key }, '按' + o.label)));
      this.sortDir = iconButton('down', '倒序', () => {
        this.desc = !this.desc;
        this.sortDir.querySelector('use').setAttribute('href', this.desc ? '#i-up' : '#i-down');
        this.sortDir.title = this.desc ? '正序' : '倒序';
        this.rerender();
      }, 'task-sort-dir');
      this.selectAll = el('input', { type: 'checkbox', 'aria-label': '全选', 'data-test': 'task-select-all',
        onchange: () => this.selectAllShown(this.selectAll.checked) });
      this.bulkCount = el('span', { class: 'muted small', 'data-test': 'bulk-count' });
      this.bulk = el('div', { class: 'bulk-actions', hidden: true },
        this.bulkCount,
        button('开始', { icon: 'play', cls: 'btn-small', test: 'bulk-start', onclick: () => this.bulkControl('start') }),
        button('暂停', { icon: 'pause', cls: 'btn-small', test: 'bulk-pause', onclick: () => this.bulkControl('pause') }),
        button('删除', { icon: 'trash', cls: 'btn-small', kind: 'danger-ghost', test: 'bulk-delete', onclick: () => this.bulkRemove() }));
      this.list = el('div', { class: 'task-list', 'data-test': 'task-list' });
      this.noMatch = el('div', { class: 'empty small-empty', hidden: true }, el('p', null, '没有符合条件的任务'));
      this.empty = el('div', { class: 'empty', hidden: true },
        icon('list', 'empty-icon'), el('h3', null, '还没有下载任务'),
        el('p', null, '按检索式、专题或号码列表新建一个任务，数据会自动下载到本地。'),
        button('新建任务', { kind: 'primary', icon: 'plus', onclick: () => K.app.show('newtask') }));
      this.error = el('div', { class: 'banner banner-error', hidden: true, role: 'alert' });
      this.pager = el('div', { class: 'pager' });
      this.node.append(
        el('div', { class: 'screen-head' },
          el('h1', null, '下载任务'), this.summary,
          el('div', { class: 'spacer' }),
          button('全部开始', { icon: 'play', test: 'start-all', onclick: () => this.control('all', L.CTRL.start) }),
          button('全部暂停', { icon: 'pause', test: 'pause-all', onclick: () => this.control('all', L.CTRL.pause) }),
          button('新建任务', { kind: 'primary', icon: 'plus', onclick: () => K.app.show('newtask') })),
        el('div', { class: 'task-toolbar' }, tabs, el('div', { class: 'spacer' }),
          el('div', { class: 'input-icon search-box' }, icon('search'), this.search), this.sortSelect, this.sortDir),
        el('div', { class: 'task-bulk', hidden: true }, el('label', { class: 'check' }, this.selectAll, el('span', null, '全选')), this.bulk),
        this.error, this.list, this.noMatch, this.empty, this.pager);
      this.poller = new Poller(() => this.refresh(), 1000);
      this.built = true;
    },

    show() {
      if (!this.built) this.build();
      this.poller.start();
    },

    hide() {
      if (this.poller) this.poller.stop();
      if (K.taskPanel.isOpen()) K.taskPanel.close();
    },

    // F5 and the like: read the list again now.
    reload() {
      if (this.poller) this.poller.tick();
    },

    setFilter(i) {
      this.filter = i;
      this.page = 0;
      Array.from(this.tabs.children).forEach((t, j) => t.classList.toggle('active', j === i));
      clear(this.list);
      this.rows.clear();
      this.poller.tick();
    },

    progressOfTask(task) {
      if (L.isCompleted(task.downStatus)) return 1;
      const answer = this.details.get(L.taskKey(task.id, task.downid));
      return answer ? L.progressView(answer.detail, task.downStatus).ratio : 0;
    },

    expressionOfTask(task) {
      const answer = this.details.get(L.taskKey(task.id, task.downid));
      return (answer && answer.detail && answer.detail.expression) || '';
    },

    async refresh() {
      const kd = K.app.kd;
      const getType = FILTERS[this.filter].getType;
      let answer;
      try {
        answer = await kd.downTasks(L.getDownTaskQuery(getType, 0, ALL));
        this.showError('');
      } catch (e) {
        this.showError('读取任务列表失败：' + errorText(e));
        return;
      }
      this.all = (answer.results || []).filter((t) => t.downStatus !== L.STATUS.deleted);
      this.rerender();
      if (K.app.pendingTask) {
        const wanted = this.all.find((t) => L.taskKey(t.id, t.downid) === K.app.pendingTask);
        K.app.pendingTask = null;
        if (wanted) K.taskPanel.open(wanted);
      }
      for (const task of this.shown) {
        const key = L.taskKey(task.id, task.downid);
        // A finished task's counts no longer change once read after it finished.
        const cached = this.details.get(key);
        if (!L.statusOf(task.downStatus).unfinished && cached && cached.status === task.downStatus) continue;
        try {
          const detail = await kd.taskDownloaded(key);
          if (detail) {
            detail.status = task.downStatus;
            this.details.set(key, detail);
          }
          const row = this.rows.get(key);
          if (row && detail) this.renderDetail(row, detail);
        } catch (e) {
          // The next round asks again.
        }
      }
      K.taskPanel.refresh();
    },

    // Arranges the last list read by the present search and sort, and shows the present page of it.
    rerender() {
      if (!this.all) return;
      const arranged = L.arrangeTasks(this.all, {
        query: this.query, sort: this.sort, desc: this.desc,
        progress: (t) => this.progressOfTask(t), expression: (t) => this.expressionOfTask(t),
      });
      const pages = Math.max(1, Math.ceil(arranged.length / PAGE));
      if (this.page >= pages) this.page = pages - 1;
      this.shown = arranged.slice(this.page * PAGE, this.page * PAGE + PAGE);
      this.render(this.shown, this.all.length, arranged.length);
    },

    showError(text) {
      if (text === this.lastError) return;
      this.lastError = text;
      this.error.hidden = !text;
      setText(this.error, text);
    },

    render(tasks, total, matching) {
      setText(this.summary, total ? '共 ' + total + ' 个' + (matching !== total ? '，符合 ' + matching + ' 个' : '') : '');
      this.empty.hidden = total > 0;
      this.selectAll.closest('.task-bulk').hidden = total === 0;
      this.noMatch.hidden = total === 0 || matching > 0;
      const seen = new Set();
      let previous = null;
      for (const task of tasks) {
        const key = L.taskKey(task.id, task.downid);
        seen.add(key);
        let row = this.rows.get(key);
        if (!row) {
          row = this.createRow(task);
          this.rows.set(key, row);
        }
        this.updateRow(row, task);
        const expected = previous ? previous.nextSibling : this.list.firstChild;
        if (expected !== row.node) this.list.insertBefore(row.node, expected);
        previous = row.node;
      }
      for (const [key, row] of this.rows) {
        if (!seen.has(key)) {
          row.node.remove();
          this.rows.delete(key);
        }
      }
      // A ticked task that left the list (deleted, or filtered away) is no longer part of a bulk action.
      const present = new Set((this.all || []).map((t) => L.taskKey(t.id, t.downid)));
      for (const key of Array.from(this.selected)) if (!present.has(key)) this.selected.delete(key);
      this.renderBulk();
      this.renderPager(matching);
    },

    selectedTasks() {
      return (this.all || []).filter((t) => this.selected.has(L.taskKey(t.id, t.downid)));
    },

    selectAllShown(on) {
      for (const t of this.shown) {
        const key = L.taskKey(t.id, t.downid);
        if (on) this.selected.add(key);
        else this.selected.delete(key);
      }
      for (const row of this.rows.values()) row.parts.check.checked = this.selected.has(L.taskKey(row.task.id, row.task.downid));
      this.renderBulk();
    },

    renderBulk() {
      const n = this.selected.size;
      this.bulk.hidden = n === 0;
      setText(this.bulkCount, '已选 ' + n + ' 个');
      const shownKeys = this.shown.map((t) => L.taskKey(t.id, t.downid));
      const ticked = shownKeys.filter((k) => this.selected.has(k)).length;
      this.selectAll.checked = ticked > 0 && ticked === shownKeys.length;
      this.selectAll.indeterminate = ticked > 0 && ticked < shownKeys.length;
      if (n === 0) return;
      const plan = L.bulkPlan(this.selectedTasks());
      this.bulk.querySelector('[data-test="bulk-start"]').disabled = plan.start.length === 0;
      this.bulk.querySelector('[data-test="bulk-pause"]').disabled = plan.pause.length === 0;
    },

    bulkControl(what) {
      const plan = L.bulkPlan(this.selectedTasks());
      const tasks = what === 'start' ? plan.start : plan.pause;
      for (const t of tasks) K.app.kd.ctrlDownTask(L.taskKey(t.id, t.downid), what === 'start' ? L.CTRL.start : L.CTRL.pause, false);
      toast((what === 'start' ? '已开始 ' : '已暂停 ') + tasks.length + ' 个任务', 'ok');
      this.poller.tick();
    },

    async bulkRemove() {
      const tasks = this.selectedTasks();
      if (!tasks.length) return;
      const deleteData = el('input', { type: 'checkbox', 'data-test': 'delete-data' });
      const ok = await modal('删除任务', el('div', null,
        el('p', null, '删除选中的 ' + tasks.length + ' 个任务？'),
        el('label', { class: 'check' }, deleteData, ' 同时删除已下载的数据文件（其他任务仍在使用的文件会保留）')), [
        { label: '取消', value: false },
        { label: '删除', value: true, kind: 'danger', test: 'confirm-delete' },
      ]);
      if (ok !== true) return;
      for (const t of tasks) {
        const key = L.taskKey(t.id, t.downid);
        K.app.kd.ctrlDownTask(key, L.deleteCommandFor(t.downStatus), deleteData.checked);
        this.details.delete(key);
        this.selected.delete(key);
      }
      toast('已删除 ' + tasks.length + ' 个任务', 'ok');
      this.poller.tick();
    },

    renderPager(matching) {
      const pages = matching <= PAGE ? 0 : Math.ceil(matching / PAGE);
      // Rebuilt only when it changes, so a focused page button keeps its focus while the list is polled.
      const state = pages + '/' + this.page;
      if (this.pager.dataset.state === state) return;
      this.pager.dataset.state = state;
      clear(this.pager);
      if (!pages) return;
      this.pager.append(
        iconButton('left', '上一页', () => { if (this.page > 0) { this.page -= 1; this.rerender(); } }),
        el('span', null, '第 ' + (this.page + 1) + ' / ' + pages + ' 页'),
        iconButton('right', '下一页', () => { if (this.page + 1 < pages) { this.page += 1; this.rerender(); } }));
    },

    createRow(task) {
      const key = L.taskKey(task.id, task.downid);
      const parts = {};
      parts.check = el('input', { type: 'checkbox', class: 'task-check', 'aria-label': '选择', 'data-test': 'task-check',
        onchange: () => {
          if (parts.check.checked) this.selected.add(key);
          else this.selected.delete(key);
          this.renderBulk();
        } });
      parts.kindIcon = el('div', { class: 'task-kind' });
      parts.title = el('div', { class: 'task-title', 'data-test': 'task-title' });
      parts.kind = el('span', { class: 'badge' });
      parts.status = el('span', { class: 'status', 'data-test': 'task-status' });
      parts.time = el('span', { class: 'muted small task-time' });
      parts.reports = el('span', { class: 'muted small task-reports', hidden: true, 'data-test': 'task-reports' });
      parts.fill = el('div', { class: 'progress-fill' });
      parts.percent = el('span', { class: 'progress-text', 'data-test': 'task-percent' });
      parts.rate = el('div', { class: 'task-rate', 'data-test': 'task-rate' });
      parts.types = el('div', { class: 'type-chips' });
      parts.message = el('div', { class: 'task-message', hidden: true });
      parts.missing = el('button', { type: 'button', class: 'link-button', hidden: true, 'data-test': 'task-missing',
        onclick: () => this.showMissing(row.task) });
      parts.toggle = iconButton('play', '开始', () => this.toggle(row), 'task-toggle');
      // Only a waiting task (or one waiting to be tried again) has a place in the line to move up.
      parts.first = iconButton('up', '优先下载', () => this.moveToFront(row.task), 'task-first');
      parts.first.hidden = true;
      parts.actions = el('div', { class: 'task-actions' },
        parts.first,
        parts.toggle,
        iconButton('table', '浏览数据', () => K.app.show('browse', row.task), 'task-browse', 'not-package'),
        iconButton('export', '导出', () => K.screens.browse.exportDialog(row.task), 'task-export', 'not-package'),
        iconButton('refresh', '补充下载内容', () => this.addContent(row.task), 'task-more', 'not-package'),
        iconButton('folder', '打开文件夹', () => this.openFolder(row.task), 'task-folder'),
        iconButton('trash', '删除', () => this.remove(row.task), 'task-delete'));
      const node = el('article', { class: 'task', 'data-key': key, 'data-test': 'task', tabindex: '0' },
        parts.check, parts.kindIcon,
        el('div', { class: 'task-main' },
          el('div', { class: 'task-line' }, parts.title, parts.kind, parts.time, parts.reports, parts.missing),
          el('div', { class: 'task-counts' }, parts.types, parts.message)),
        el('div', { class: 'task-progress' },
          el('div', { class: 'progress' }, el('div', { class: 'progress-bar' }, parts.fill), parts.percent), parts.rate),
        el('div', { class: 'task-state' }, parts.status),
        parts.actions);
      // A click on the row, away from its buttons and box, opens the task's details.
      node.addEventListener('click', (e) => {
        if (e.target.closest('button, input, a')) return;
        K.taskPanel.open(row.task);
      });
      node.addEventListener('keydown', (e) => {
        if (e.target !== node) return;
        if (e.key === 'i' || e.key === 'I') { K.taskPanel.open(row.task); return; }
        if (e.key === 'Enter' && row.task.downType !== L.KIND.package) K.app.show('browse', row.task);
        else if (e.key === ' ') { e.preventDefault(); this.toggle(row); }
        else if (e.key === 'Delete') this.remove(row.task);
        else if (e.key === 'ArrowDown' && node.nextElementSibling) node.nextElementSibling.focus();
        else if (e.key === 'ArrowUp' && node.previousElementSibling) node.previousElementSibling.focus();
      });
      const row = { node, parts, task, kind: null };
      return row;
    },

    updateRow(row, task) {
      row.task = task;
      const p = row.parts;
      p.check.checked = this.selected.has(L.taskKey(task.id, task.downid));
      if (row.kind !== task.downType) {
        row.kind = task.downType;
        clear(p.kindIcon).appendChild(icon(L.kindIcon(task.downType)));
      }
      setText(p.title, task.fileDes || L.TASK_KINDS[task.downType] || '任务');
      p.title.title = task.fileDes || '';
      setText(p.kind, L.TASK_KINDS[task.downType] || '类型 ' + task.downType);
      // The counts read last for this task, as long as they are of its present status, finish the line.
      const cached = this.details.get(L.taskKey(task.id, task.downid));
      const status = L.statusLine(task.downStatus, cached && cached.status === task.downStatus ? cached : null, task.damaged,
        task.retryAt);
      setText(p.status, status.label);
      p.status.className = 'status status-' + status.tone;
      row.node.dataset.status = String(task.downStatus);
      setText(p.time, task.downOKTime ? '完成于 ' + task.downOKTime : (task.sumPat ? task.sumPat + ' 件' : ''));
      const reports = L.reportsNote(task);
      setText(p.reports, reports);
      p.reports.hidden = !reports;
      const running = L.isActive(task.downStatus);
      const done = L.isCompleted(task.downStatus);
      const use = p.toggle.querySelector('use');
      const redownload = L.canRedownload(task);
      use.setAttribute('href', redownload ? '#i-refresh' : running ? '#i-pause' : '#i-play');
      p.toggle.title = redownload ? '重新下载' : running ? '暂停' : '开始';
      p.toggle.setAttribute('aria-label', p.toggle.title);
      p.toggle.disabled = task.damaged ? !redownload : done;
      p.first.hidden = (task.downStatus !== L.STATUS.waiting && task.downStatus !== L.STATUS.retrying) || !!task.damaged;
      row.node.classList.toggle('is-damaged', !!task.damaged);
      for (const name of ['task-browse', 'task-export', 'task-more']) {
        const button = p.actions.querySelector('[data-test="' + name + '"]');
        if (button) button.disabled = !!task.damaged;
      }
      // Every type already there leaves nothing to add.
      const more = p.actions.querySelector('[data-test="task-more"]');
      if (more && (task.byteCheck & L.ALL_CONTENT) === L.ALL_CONTENT) more.disabled = true;
      row.node.classList.toggle('is-running', task.downStatus === L.STATUS.running);
      row.node.classList.toggle('is-package', task.downType === L.KIND.package);
      const detail = this.details.get(L.taskKey(task.id, task.downid));
      if (detail) this.renderDetail(row, detail);
      else if (done) this.setProgress(row, 1);
    },

    setProgress(row, ratio, tooltip) {
      const pct = Math.round(ratio * 1000) / 10;
      row.parts.fill.style.width = pct + '%';
      setText(row.parts.percent, pct.toFixed(pct === 100 || pct === 0 ? 0 : 1) + '%');
      row.parts.percent.title = tooltip || '';
      row.parts.fill.parentNode.title = tooltip || '';
    },

    renderDetail(row, answer) {
      const detail = answer.detail || {};
      const done = L.isCompleted(row.task.downStatus);
      const view = L.progressView(detail, row.task.downStatus);
      this.setProgress(row, done ? 1 : view.ratio, view.tooltip);
      setText(row.parts.rate, [view.speed, view.remaining || (done ? view.elapsed : '')].filter(Boolean).join(' · '));
      const order = (name) => {
        const i = L.CONTENT_TYPES.findIndex((t) => t.key === name);
        return i < 0 ? 99 : i;
      };
      const items = (Array.isArray(detail.detail) ? detail.detail.slice() : []).sort((a, b) => order(a.typeName) - order(b.typeName));
      const chips = row.parts.types;
      const doneKeys = L.doneKeysOf(row.task.byteCheck || 0);
      if (chips.childElementCount !== items.length) {
        clear(chips);
        for (const d of items) {
          chips.appendChild(el('span', { class: 'chip', 'data-type': String(d.typeName) },
            el('span', { class: 'chip-name' }), el('span', { class: 'chip-count' }), el('span', { class: 'chip-note' })));
        }
      }
      items.forEach((d, i) => {
        const chip = chips.children[i];
        const type = L.CONTENT_TYPES.find((t) => t.key === d.typeName);
        setText(chip.querySelector('.chip-name'), type ? type.label : d.typeName === 'weekzip' ? '更新包' : String(d.typeName));
        if (d.typeName === 'weekzip') {
          setText(chip.querySelector('.chip-count'),
            L.formatBytes((Number(d.sumOK) || 0) * 1024) + ' / ' + L.formatBytes((Number(d.sumSel) || 0) * 1024));
          setText(chip.querySelector('.chip-note'), '');
          chip.classList.toggle('chip-done', Number(d.sumSel) > 0 && Number(d.sumOK) >= Number(d.sumSel));
          return;
        }
        // Green only when every selected document arrived; documents without data keep the chip amber (not
        // available) or red (failed), with their number beside the count.
        const account = L.typeAccount(d);
        setText(chip.querySelector('.chip-count'), account.arrived + ' / ' + account.selected);
        const note = L.typeNote(account);
        setText(chip.querySelector('.chip-note'), note);
        chip.querySelector('.chip-note').hidden = !note;
        chip.classList.toggle('chip-done', account.complete && (doneKeys.indexOf(d.typeName) >= 0 || account.finished >= account.selected));
        chip.classList.toggle('chip-partial', account.notAvailable > 0 && account.failed === 0);
        chip.classList.toggle('chip-fail', account.failed > 0);
      });
      const missing = L.missingOf(detail);
      const without = missing.notAvailable + missing.failed;
      row.parts.missing.hidden = without === 0;
      // The chips carry the exact count of each type; one document may lack several types.
      setText(row.parts.missing, '查看缺失文献');
      const line = L.statusLine(row.task.downStatus, detail, false, row.task.retryAt);
      setText(row.parts.status, line.label);
      row.parts.status.className = 'status status-' + line.tone;
      const message = answer.message || '';
      row.parts.message.hidden = !message;
      setText(row.parts.message, message);
    },

    control(key, command) {
      K.app.kd.ctrlDownTask(key, command, false);
      this.poller.tick();
    },

    // The task starts as soon as a running one ends, before the others that wait.
    moveToFront(task) {
      this.control(L.taskKey(task.id, task.downid), L.CTRL.moveToFront);
      toast('“' + (task.fileDes || L.TASK_KINDS[task.downType] || '任务') + '”将优先下载', 'ok');
    },

    toggle(row) {
      const t = row.task;
      const running = L.isActive(t.downStatus);
      this.control(L.taskKey(t.id, t.downid), running ? L.CTRL.pause : L.CTRL.start);
    },

    // Which documents have no data, and why: copy their numbers or the whole list as CSV; failed ones are
    // fetched again by starting the task, which takes them up first.
    async showMissing(task) {
      let answer;
      try {
        answer = await K.app.kd.taskMissing(task.id, task.downid, 5000);
      } catch (e) {
        return toast('读取缺失文献失败：' + errorText(e), 'error');
      }
      const rows = L.missingRows(answer);
      const summary = el('ul', { class: 'missing-summary' });
      let failed = 0;
      for (const t of answer.types || []) {
        const type = L.CONTENT_TYPES.find((c) => c.key === t.typeName);
        failed += Number(t.failed) || 0;
        if (!t.notAvailable && !t.failed) continue;
        summary.appendChild(el('li', null, (type ? type.label : t.typeName) + '：',
          L.typeNote({ notAvailable: Number(t.notAvailable) || 0, failed: Number(t.failed) || 0 })));
      }
      const table = el('table', { class: 'grid missing-grid', 'data-test': 'missing-list' },
        el('thead', null, el('tr', null, el('th', null, '类型'), el('th', null, '公开号'), el('th', null, '申请号'),
          el('th', null, '原因'))),
        el('tbody', null, rows.map((r) => el('tr', null, el('td', null, r.type), el('td', null, r.pubNumber),
          el('td', null, r.appNumber), el('td', null, r.reason)))));
      const actions = [
        { label: '复制号码', icon: 'copy', test: 'missing-copy', onclick: () => copyText(L.missingNumbers(rows).join('\n')) },
        { label: '复制为 CSV', icon: 'copy', test: 'missing-csv', onclick: () => copyText(L.missingCsv(rows)) },
      ];
      if (failed > 0 && !L.isActive(task.downStatus)) {
        actions.push({ label: '重试失败的文献', kind: 'primary', test: 'missing-retry', onclick: (close) => {
          this.control(L.taskKey(task.id, task.downid), L.CTRL.start);
          close(true);
        } });
      }
      actions.push({ label: '关闭', value: false });
      await modal('缺失文献', el('div', { class: 'form-grid' },
        el('p', null, '“', el('strong', null, task.fileDes || L.TASK_KINDS[task.downType] || ''), '”中没有数据的文献：'),
        summary, el('div', { class: 'missing-scroll' }, table)), actions, { wide: true });
    },

    openFolder(task) {
      const folder = L.folderOf(task.desFullPath);
      if (!folder || K.app.kd.local('openFolder', [folder]) !== true) toast('无法打开文件夹：' + (folder || '没有路径'), 'error');
    },

    // Adds content types to a task; the task then runs once more for them.
    async addContent(task) {
      const has = task.byteCheck & L.ALL_CONTENT;
      const picker = K.newtaskParts.contentPicker(has, 'more-content');
      for (const input of picker.node.querySelectorAll('input')) {
        if (input.checked) input.disabled = true;
      }
      const ok = await modal('补充下载内容', el('div', { class: 'form-grid' },
        el('p', null, '为“', el('strong', null, task.fileDes || L.TASK_KINDS[task.downType] || ''), '”追加下载以下内容：'),
        picker.node), [
        { label: '取消', value: false },
        { label: '开始下载', value: true, kind: 'primary', test: 'more-start' },
      ]);
      if (ok !== true) return;
      const byteCheck = picker.byteCheck() & ~has;
      if (!byteCheck) return toast('请至少选择一种新的内容', 'error');
      try {
        await K.app.kd.newSubDownOnTaskNums({ id: task.id, downid: task.downid, byteCheck, numberList: '' });
        this.details.delete(L.taskKey(task.id, task.downid));
        toast('已开始补充下载', 'ok');
      } catch (e) {
        toast('补充下载失败：' + errorText(e), 'error');
      }
      this.poller.tick();
    },

    async remove(task) {
      const deleteData = el('input', { type: 'checkbox', 'data-test': 'delete-data' });
      const body = el('div', null,
        el('p', null, '删除任务“', el('strong', null, task.fileDes || L.TASK_KINDS[task.downType] || ''), '”？'),
        el('label', { class: 'check' }, deleteData, ' 同时删除已下载的数据文件'));
      const ok = await modal('删除任务', body, [
        { label: '取消', value: false },
        { label: '删除', value: true, kind: 'danger', test: 'confirm-delete' },
      ]);
      if (ok !== true) return;
      const key = L.taskKey(task.id, task.downid);
      let plan = null;
      if (deleteData.checked) {
        try {
          plan = await K.app.kd.deletePlan(key);
        } catch (e) {
          return toast('无法确定要删除的文件：' + errorText(e), 'error');
        }
        const question = L.deletePlanText(plan) + '删除后无法恢复。确定继续吗？';
        if (!(await confirm('删除数据', question, '永久删除', 'danger'))) return;
      }
      K.app.kd.ctrlDownTask(key, L.deleteCommandFor(task.downStatus), deleteData.checked);
      this.details.delete(key);
      toast(L.deletedText(plan), 'ok');
      this.poller.tick();
    },
  };

  K.screens.tasks = screen;
})(window);
