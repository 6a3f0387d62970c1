// The details of one task beside the list: per-type counts with the documents that have no data, speed and
// times, folder, what it downloads, the message of a failure and the task's actions. It shows what the task
// list last read, so it costs no polling of its own; only the list of missing documents is read when it opens
// and when the counts of missing documents change.
(function (root) {
  'use strict';
  const K = root.Kelda;
  const L = K.logic;
  const { el, clear, setText, button, iconButton, errorText, copyText } = K.ui;

  const MISSING_LIMIT = 500;

  const panel = {
    node: null,
    key: null,
    task: null,
    missingState: '',
    missingRows: [],

    build() {
      if (this.node) return;
      this.title = el('h2', { class: 'panel-title', 'data-test': 'panel-title' });
      this.status = el('span', { class: 'status' });
      this.kind = el('span', { class: 'badge' });
      this.fill = el('div', { class: 'progress-fill' });
      this.percent = el('strong', { class: 'panel-percent', 'data-test': 'panel-percent' });
      this.facts = el('dl', { class: 'panel-facts', 'data-test': 'panel-facts' });
      this.types = el('tbody');
      this.message = el('div', { class: 'banner banner-error', hidden: true, 'data-test': 'panel-message' });
      this.missing = el('div', { class: 'panel-missing', 'data-test': 'panel-missing' });
      this.actions = el('div', { class: 'panel-actions' });
      this.node = el('aside', { class: 'task-panel', hidden: true, 'aria-label': '任务详情', 'data-test': 'task-panel', tabindex: '-1' },
        el('header', { class: 'panel-head' }, el('div', { class: 'panel-heading' }, this.title, el('div', { class: 'panel-badges' }, this.kind, this.status)),
          iconButton('close', '关闭', () => this.close(), 'panel-close')),
        el('div', { class: 'panel-body' },
          el('div', { class: 'panel-progress' }, el('div', { class: 'progress' }, el('div', { class: 'progress-bar' }, this.fill), this.percent)),
          this.message, this.facts,
          el('table', { class: 'panel-types', 'data-test': 'panel-types' },
            el('thead', null, el('tr', null, el('th', null, '内容'), el('th', null, '已下载'), el('th', null, '不可用'), el('th', null, '失败'))),
            this.types),
          this.missing),
        this.actions);
      this.node.addEventListener('keydown', (e) => {
        if (e.key === 'Escape') { e.preventDefault(); this.close(); }
      });
      root.document.getElementById('screen-tasks').appendChild(this.node);
    },

    isOpen() {
      return !!this.node && !this.node.hidden;
    },

    open(task) {
      this.build();
      this.key = L.taskKey(task.id, task.downid);
      this.task = task;
      this.missingState = '';
      this.missingRows = [];
      clear(this.missing);
      this.node.hidden = false;
      root.document.getElementById('screen-tasks').classList.add('with-panel');
      this.refresh();
      this.node.focus();
    },

    close() {
      if (!this.node) return;
      this.node.hidden = true;
      root.document.getElementById('screen-tasks').classList.remove('with-panel');
      const screen = K.screens.tasks;
      for (const row of screen.rows.values()) row.node.classList.remove('is-open');
      const row = screen.rows.get(this.key);
      this.key = null;
      if (row) row.node.focus();
    },

    // Called after each reading of the list.
    refresh() {
      if (!this.isOpen()) return;
      const screen = K.screens.tasks;
      const task = (screen.all || []).find((t) => L.taskKey(t.id, t.downid) === this.key);
      if (!task) return this.close();
      this.task = task;
      for (const row of screen.rows.values()) row.node.classList.toggle('is-open', row.node.dataset.key === this.key);
      const answer = screen.details.get(this.key);
      const detail = (answer && answer.detail) || {};
      setText(this.title, task.fileDes || L.TASK_KINDS[task.downType] || '任务');
      setText(this.kind, L.TASK_KINDS[task.downType] || '');
      const line = L.statusLine(task.downStatus, detail, task.damaged);
      setText(this.status, line.label);
      this.status.className = 'status status-' + line.tone;
      const view = L.progressView(detail, task.downStatus);
      const ratio = L.isCompleted(task.downStatus) ? 1 : view.ratio;
      this.fill.style.width = (ratio * 100).toFixed(1) + '%';
      setText(this.percent, (Math.round(ratio * 1000) / 10) + '%');
      this.percent.title = view.tooltip;
      this.fill.parentNode.title = view.tooltip;
      this.node.dataset.status = String(task.downStatus);
      const message = (answer && answer.message) || '';
      this.message.hidden = !message;
      setText(this.message, message ? (task.downStatus === L.STATUS.failed ? '失败原因：' : '') + message : '');
      this.renderFacts(task, detail, view);
      this.renderTypes(detail);
      this.renderActions(task);
      this.loadMissing(task, detail);
    },

    renderFacts(task, detail, view) {
      const facts = [];
      const speed = view.speed || (task.downStatus === L.STATUS.running ? '正在计算…' : '');
      if (speed) facts.push(['速度', speed]);
      if (view.remaining) facts.push(['剩余时间', view.remaining.replace(/^剩余 /, '')]);
      if (view.elapsed) facts.push(['已用时间', view.elapsed.replace(/^已用 /, '')]);
      if (task.downOKTime) facts.push(['完成时间', task.downOKTime]);
      if (task.sumPat) facts.push(['文献数', task.sumPat + ' 件']);
      if (detail.expression) facts.push(['检索式', detail.expression, 'mono']);
      else if (task.downType === L.KIND.publicationNumbers || task.downType === L.KIND.applicationNumbers) {
        facts.push(['号码列表', task.sumPat + ' 个' + (task.downType === L.KIND.publicationNumbers ? '公开号' : '申请号')]);
      }
      if (task.dbs) facts.push(['数据库', task.dbs.split(/[,，]/).map((c) => K.app.dbName(c.trim())).join('、')]);
      facts.push(['文件夹', L.folderOf(task.desFullPath) || '—', 'mono']);
      const state = JSON.stringify(facts);
      if (this.facts.dataset.state === state) return;
      this.facts.dataset.state = state;
      clear(this.facts);
      for (const [name, value, cls] of facts) {
        this.facts.append(el('dt', null, name), el('dd', { class: cls || null, title: value }, value));
      }
    },

    renderTypes(detail) {
      const items = Array.isArray(detail.detail) ? detail.detail.slice() : [];
      const order = (name) => {
        const i = L.CONTENT_TYPES.findIndex((t) => t.key === name);
        return i < 0 ? 99 : i;
      };
      items.sort((a, b) => order(a.typeName) - order(b.typeName));
      // Rebuilt only when the counts change: the panel is refreshed with every look at the list, and rows
      // replaced each time could not be read or selected.
      const state = JSON.stringify(items);
      if (this.types.dataset.state === state) return;
      this.types.dataset.state = state;
      clear(this.types);
      for (const d of items) {
        if (d.typeName === 'weekzip') {
          this.types.appendChild(el('tr', null, el('td', null, '更新包'),
            el('td', null, L.formatBytes((Number(d.sumOK) || 0) * 1024) + ' / ' + L.formatBytes((Number(d.sumSel) || 0) * 1024)),
            el('td', null, '—'), el('td', null, '—')));
          continue;
        }
        const type = L.CONTENT_TYPES.find((t) => t.key === d.typeName);
        const a = L.typeAccount(d);
        this.types.appendChild(el('tr', { 'data-type': a.key },
          el('td', null, type ? type.label : a.key),
          el('td', { class: 'num' }, a.arrived + ' / ' + a.selected),
          el('td', { class: 'num' + (a.notAvailable ? ' warn-text' : '') }, String(a.notAvailable)),
          el('td', { class: 'num' + (a.failed ? ' fail-text' : '') }, String(a.failed))));
      }
    },

    renderActions(task) {
      const running = L.isActive(task.downStatus);
      const package_ = task.downType === L.KIND.package;
      const state = [task.downStatus, !!task.damaged, task.byteCheck].join('/');
      if (this.actions.dataset.state === state && this.actions.dataset.key === this.key) return;
      this.actions.dataset.state = state;
      this.actions.dataset.key = this.key;
      const screen = K.screens.tasks;
      const key = this.key;
      clear(this.actions);
      if (!L.isCompleted(task.downStatus) && !task.damaged) {
        this.actions.appendChild(button(running ? '暂停' : '开始', { icon: running ? 'pause' : 'play', kind: 'primary', test: 'panel-toggle',
          onclick: () => screen.control(key, running ? L.CTRL.pause : L.CTRL.start) }));
      }
      if (!package_ && !task.damaged) {
        this.actions.appendChild(button('浏览', { icon: 'table', onclick: () => K.app.show('browse', this.task) }));
        this.actions.appendChild(button('导出', { icon: 'export', onclick: () => K.screens.browse.exportDialog(this.task) }));
        if ((task.byteCheck & L.ALL_CONTENT) !== L.ALL_CONTENT) {
          this.actions.appendChild(button('补充内容', { icon: 'refresh', onclick: () => screen.addContent(this.task) }));
        }
      }
      this.actions.appendChild(button('打开文件夹', { icon: 'folder', onclick: () => screen.openFolder(this.task) }));
      this.actions.appendChild(el('div', { class: 'spacer' }));
      this.actions.appendChild(button('删除', { icon: 'trash', kind: 'danger-ghost', onclick: () => screen.remove(this.task) }));
    },

    // The missing documents are read again only when their counts change.
    async loadMissing(task, detail) {
      if (task.downType === L.KIND.package || task.damaged) {
        clear(this.missing);
        return;
      }
      const m = L.missingOf(detail);
      const state = this.key + '/' + m.notAvailable + '/' + m.failed;
      if (state === this.missingState) return;
      this.missingState = state;
      if (m.notAvailable + m.failed === 0) {
        clear(this.missing).appendChild(el('p', { class: 'muted small' }, '没有缺失的文献'));
        return;
      }
      const key = this.key;
      let answer;
      try {
        answer = await K.app.kd.taskMissing(task.id, task.downid, MISSING_LIMIT);
      } catch (e) {
        this.missingState = '';
        clear(this.missing).appendChild(el('p', { class: 'fail-text small' }, '读取缺失文献失败：' + errorText(e)));
        return;
      }
      if (key !== this.key) return;
      const rows = L.missingRows(answer);
      this.missingRows = rows;
      const shown = rows.length;
      const total = (answer.types || []).reduce((n, t) => n + (Number(t.notAvailable) || 0) + (Number(t.failed) || 0), 0);
      const list = el('ul', { class: 'panel-missing-list', 'data-test': 'panel-missing-list' },
        rows.map((r) => el('li', { class: r.reason === '下载失败' ? 'fail-text' : '' },
          el('span', { class: 'mono' }, r.pubNumber || r.appNumber), el('span', { class: 'muted' }, r.type + ' · ' + r.reason))));
      clear(this.missing).append(
        el('div', { class: 'panel-missing-head' }, el('h3', null, '缺失的文献'),
          el('span', { class: 'muted small' }, total > shown ? '前 ' + shown + ' 项，共 ' + total + ' 项' : shown + ' 项'),
          el('div', { class: 'spacer' }),
          iconButton('copy', '复制号码', () => copyText(L.missingNumbers(rows).join('\n')), 'panel-missing-copy'),
          iconButton('list', '完整列表', () => K.screens.tasks.showMissing(this.task), 'panel-missing-all')),
        list);
    },
  };

  K.taskPanel = panel;
})(window);
