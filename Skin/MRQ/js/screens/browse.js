// Browsing a task's documents page by page, with a column chooser, a filter per column and sorting by heading;
// and the export dialog, which the task list opens too.
(function (root) {
  'use strict';
  const K = root.Kelda;
  const L = K.logic;
  const { el, clear, setText, icon, button, iconButton, toast, modal, errorText, copyText } = K.ui;

  const SIZES = [20, 50, 100];

  const screen = {
    built: false,
    task: null,
    page: 0,
    size: 50,
    sort: { key: 'pubDate', dir: 'desc' },
    filters: {},
    columns: L.BROWSE_COLUMNS.map((c) => Object.assign({}, c)),
    rows: [],
    loading: false,
    again: false,

    build() {
      this.node = root.document.getElementById('screen-browse');
      this.title = el('h1', { class: 'ellipsis', 'data-test': 'browse-title' });
      this.info = el('span', { class: 'muted' });
      this.table = el('table', { class: 'grid', 'data-test': 'browse-table' });
      this.status = el('div', { class: 'grid-status', 'aria-live': 'polite' });
      this.pageText = el('span', { 'data-test': 'browse-page' });
      this.prev = iconButton('left', '上一页（PageUp）', () => this.go(this.page - 1), 'browse-prev');
      this.next = iconButton('right', '下一页（PageDown）', () => this.go(this.page + 1), 'browse-next');
      this.first = button('首页', { cls: 'btn-small', test: 'browse-first', onclick: () => this.go(0) });
      this.last = button('末页', { cls: 'btn-small', test: 'browse-last', onclick: () => {
        if (this.pages) this.go(this.pages - 1);
      } });
      this.jump = el('input', { type: 'text', inputmode: 'numeric', class: 'page-jump', 'aria-label': '跳到页', placeholder: '页码',
        'data-test': 'browse-jump', onkeydown: (e) => {
          if (e.key !== 'Enter') return;
          const page = L.jumpPage(this.jump.value, this.pages);
          if (page === null) return toast('请输入页码', 'error');
          this.jump.value = '';
          this.go(page);
        } });
      const sizeSelect = el('select', { 'aria-label': '每页行数', onchange: (e) => { this.size = Number(e.target.value); this.go(0); } },
        SIZES.map((s) => el('option', { value: String(s), selected: s === this.size }, s + ' 行/页')));
      // The documents and, beside them, the overview of the whole task.
      this.tabs = el('div', { class: 'tabs', role: 'tablist' },
        [['data', '数据', 'table'], ['overview', '概览', 'chart']].map(([key, label, name]) =>
          el('button', { type: 'button', class: 'tab', role: 'tab', 'data-tab': key, 'data-test': 'browse-tab-' + key,
            onclick: () => this.tab(key) }, icon(name), label)));
      this.overviewNode = el('div', { class: 'overview', 'data-test': 'browse-overview', hidden: true });
      K.overview.build(this.overviewNode);
      this.node.append(
        el('div', { class: 'screen-head' },
          iconButton('left', '返回任务列表', () => K.app.show('tasks'), 'browse-back'),
          this.title, this.info, el('div', { class: 'spacer' }),
          button('复制号码', { icon: 'copy', test: 'browse-copy', onclick: () => this.copyNumbers() }),
          button('列', { icon: 'columns', test: 'browse-columns', onclick: () => this.chooseColumns() }),
          button('导出', { icon: 'export', kind: 'primary', test: 'browse-export', onclick: () => this.exportDialog(this.task) })),
        this.tabs,
        this.wrap = el('div', { class: 'grid-wrap', 'data-tab-panel': 'data' }, this.table),
        el('div', { class: 'pager', 'data-tab-panel': 'data' }, this.status, el('div', { class: 'spacer' }), sizeSelect, this.first, this.prev,
          this.pageText, this.next, this.last, this.jump),
        this.overviewNode);
      // The columns fit the window again when it is resized.
      let resizeTimer = null;
      root.addEventListener('resize', () => {
        root.clearTimeout(resizeTimer);
        resizeTimer = root.setTimeout(() => { if (!this.node.hidden && this.task) this.applyWidths(); }, 150);
      });
      this.node.addEventListener('keydown', (e) => {
        if (e.target.tagName === 'INPUT' && e.key !== 'PageDown' && e.key !== 'PageUp') return;
        if (e.key === 'PageDown') { e.preventDefault(); if (!this.next.disabled) this.go(this.page + 1); }
        if (e.key === 'PageUp') { e.preventDefault(); if (!this.prev.disabled) this.go(this.page - 1); }
      });
      this.built = true;
    },

    show(task) {
      if (!this.built) this.build();
      if (task && (!this.task || this.task.id !== task.id || this.task.downid !== task.downid)) {
        this.task = task;
        this.page = 0;
        this.filters = {};
        clear(this.table);
        this.current = 'data';
      }
      if (!this.task) return K.app.show('tasks');
      this.loadColumnChoice();
      setText(this.title, this.task.fileDes || L.TASK_KINDS[this.task.downType] || '任务');
      setText(this.info, this.task.sumPat ? '共 ' + this.task.sumPat + ' 件' : '');
      this.renderHead();
      this.tab(this.current || 'data');
      this.load();
    },

    hide() {},

    // Shows the documents or the overview; the overview counts again each time it is opened.
    tab(key) {
      this.current = key;
      for (const b of this.tabs.children) {
        b.classList.toggle('active', b.dataset.tab === key);
        b.setAttribute('aria-selected', String(b.dataset.tab === key));
      }
      for (const panel of this.node.querySelectorAll('[data-tab-panel]')) panel.hidden = key !== 'data';
      this.overviewNode.hidden = key !== 'overview';
      root.document.querySelector('.content').classList.toggle('fixed', key === 'data');
      if (key === 'overview') K.overview.show(this.task);
    },

    // A bar of the overview: its documents, found by a contains-filter on the bar's column alone.
    filterTo(col, value) {
      const column = this.columns.find((c) => c.key === col);
      if (column) column.shown = true;
      this.filters = { [col]: value };
      this.page = 0;
      this.renderHead();
      this.tab('data');
      this.load();
    },

    visible() {
      return this.columns.filter((c) => c.shown);
    },

    // A filter narrows the rows, so the task's count no longer tells where the last page is.
    knownTotal() {
      const filtered = Object.values(this.filters).some((v) => v.trim());
      return filtered ? null : this.task.sumPat || null;
    },

    param() {
      return L.browseParam({ id: this.task.id, downid: this.task.downid, page: this.page, size: this.size,
        sort: this.sort, filters: this.filters, columns: this.visible().map((c) => c.key) });
    },

    // One query at a time; a change made meanwhile runs once the current one is back.
    async load() {
      if (this.loading) {
        this.again = true;
        return;
      }
      this.loading = true;
      // A first filter on a column reads all its texts, which may take seconds on a large task: past a moment
      // the table dims and the status says what is going on.
      const filtering = Object.keys(this.filters || {}).some((k) => String(this.filters[k] || '').trim());
      setText(this.status, filtering ? '正在筛选…' : '正在读取…');
      const slow = setTimeout(() => {
        this.table.classList.add('is-loading');
        this.status.prepend(el('span', { class: 'spinner', 'data-test': 'browse-busy' }));
      }, 300);
      try {
        const page = await K.app.kd.browse(this.param());
        this.rows = page.results || [];
        this.renderBody();
        const state = L.pageState(this.page, this.size, this.rows.length, this.knownTotal());
        this.prev.disabled = !state.hasPrev;
        this.next.disabled = !state.hasNext;
        this.first.disabled = !state.hasPrev;
        this.pages = state.pages;
        // With a filter the number of pages is not known, so there is no last page to jump to.
        this.last.disabled = !state.pages || this.page + 1 >= state.pages;
        this.last.title = state.pages ? '第 ' + state.pages + ' 页' : '筛选后的页数未知';
        setText(this.pageText, '第 ' + (this.page + 1) + (state.pages ? ' / ' + state.pages : '') + ' 页');
        const w = L.pageWindow(this.page, this.size);
        setText(this.status, this.rows.length ? '第 ' + (w.from + 1) + '–' + (w.from + this.rows.length) + ' 条' : '');
      } catch (e) {
        this.rows = [];
        this.renderBody(errorText(e));
        setText(this.status, '');
      } finally {
        clearTimeout(slow);
        this.table.classList.remove('is-loading');
        const busy = this.status.querySelector('.spinner');
        if (busy) busy.remove();
        this.loading = false;
      }
      if (this.again) {
        this.again = false;
        this.load();
      }
    },

    // ---- columns: which are shown and how wide, per user ----------------------------------------------------

    prefsKey() {
      return 'kelda.browse.columns.' + ((K.app.session && K.app.session.user) || '');
    },

    loadColumnChoice() {
      const key = this.prefsKey();
      if (this.prefsLoadedFor === key) return;
      this.prefsLoadedFor = key;
      this.widths = {};
      let saved = null;
      try {
        saved = JSON.parse(root.localStorage.getItem(key) || 'null');
      } catch (e) {
        saved = null;
      }
      this.columns = L.BROWSE_COLUMNS.map((c) => Object.assign({}, c));
      if (!saved || typeof saved !== 'object') return;
      if (Array.isArray(saved.shown) && saved.shown.some((k) => this.columns.some((c) => c.key === k))) {
        for (const c of this.columns) c.shown = saved.shown.indexOf(c.key) >= 0;
      }
      if (saved.widths && typeof saved.widths === 'object') {
        for (const c of this.columns) {
          const w = Number(saved.widths[c.key]);
          if (w >= 40 && w <= 2000) this.widths[c.key] = w;
        }
      }
    },

    saveColumnChoice() {
      try {
        root.localStorage.setItem(this.prefsKey(), JSON.stringify({ shown: this.visible().map((c) => c.key), widths: this.widths }));
      } catch (e) {
        // Without storage the choice holds for this session.
      }
    },

    // Sets the widths of the heading cells to fit the table's room, and brings the sort column into view.
    applyWidths() {
      const actions = 112;
      const available = Math.max(0, (this.wrap.clientWidth || 0) - actions - 2);
      const widths = L.fitColumns(this.visible(), available, this.widths);
      let total = actions;
      for (const th of this.table.querySelectorAll('thead tr:first-child th[data-col]')) {
        const w = widths[th.dataset.col];
        th.style.width = w + 'px';
        total += w;
      }
      this.table.style.width = total + 'px';
      const sorted = this.sort && this.table.querySelector('thead th[data-col="' + this.sort.key + '"]');
      if (sorted) {
        const left = sorted.offsetLeft;
        const right = left + sorted.offsetWidth;
        if (left < this.wrap.scrollLeft + actions || right > this.wrap.scrollLeft + this.wrap.clientWidth) {
          this.wrap.scrollLeft = Math.max(0, right - this.wrap.clientWidth);
        }
      }
    },

    // Dragging a heading's right edge sets that column's width, kept for the user.
    resizeHandle(th, key) {
      const handle = el('span', { class: 'col-resize', 'aria-hidden': 'true', 'data-test': 'resize-' + key });
      handle.addEventListener('mousedown', (e) => {
        e.preventDefault();
        e.stopPropagation();
        const startX = e.clientX;
        const start = th.offsetWidth;
        const move = (m) => {
          this.widths[key] = Math.max(64, Math.min(2000, start + m.clientX - startX));
          this.applyWidths();
        };
        const up = () => {
          root.removeEventListener('mousemove', move);
          root.removeEventListener('mouseup', up);
          this.saveColumnChoice();
        };
        root.addEventListener('mousemove', move);
        root.addEventListener('mouseup', up);
      });
      handle.addEventListener('dblclick', () => {
        delete this.widths[key];
        this.applyWidths();
        this.saveColumnChoice();
      });
      return handle;
    },

    go(page) {
      if (page < 0) return;
      this.page = page;
      this.load();
    },

    renderHead() {
      clear(this.table);
      const head = el('thead');
      const titles = el('tr');
      const filters = el('tr', { class: 'filters' });
      titles.appendChild(el('th', { class: 'col-actions' }, '操作'));
      filters.appendChild(el('th', { class: 'col-actions' }));
      for (const c of this.visible()) {
        const sorted = this.sort && this.sort.key === c.key;
        const th = el('th', { style: 'width:' + c.width + 'px', 'data-col': c.key, 'aria-sort': sorted ? (this.sort.dir === 'asc' ? 'ascending' : 'descending') : 'none' },
          el('button', { type: 'button', class: 'sort' + (sorted ? ' sorted' : ''), 'data-test': 'sort-' + c.key,
            title: '按' + c.label + '排序', onclick: () => this.sortBy(c.key) },
          el('span', null, c.label), sorted ? icon(this.sort.dir === 'asc' ? 'up' : 'down') : null));
        th.appendChild(this.resizeHandle(th, c.key));
        titles.appendChild(th);
        const input = el('input', { type: 'search', placeholder: '筛选', value: this.filters[c.key] || '', 'data-test': 'filter-' + c.key,
          'aria-label': '筛选' + c.label });
        let timer = null;
        const apply = () => {
          this.filters[c.key] = input.value;
          this.page = 0;
          this.load();
        };
        input.addEventListener('input', () => {
          root.clearTimeout(timer);
          timer = root.setTimeout(apply, 400);
        });
        input.addEventListener('keydown', (e) => {
          if (e.key === 'Enter') {
            root.clearTimeout(timer);
            apply();
          }
        });
        filters.appendChild(el('th', null, input));
      }
      head.append(titles, filters);
      this.tbody = el('tbody');
      this.table.append(head, this.tbody);
      // Laid out once the screen shows, so the room is known.
      root.requestAnimationFrame(() => this.applyWidths());
    },

    renderBody(error) {
      clear(this.tbody);
      const span = this.visible().length + 1;
      if (error) {
        this.tbody.appendChild(el('tr', null, el('td', { colspan: String(span), class: 'grid-empty error' }, icon('alert'), ' ', error)));
        return;
      }
      if (!this.rows.length) {
        this.tbody.appendChild(el('tr', null, el('td', { colspan: String(span), class: 'grid-empty' },
          this.page > 0 ? '没有更多数据' : '没有符合条件的数据（下载中的任务会陆续出现数据）')));
        return;
      }
      const done = L.doneKeysOf((this.task && this.task.byteCheck) || 0);
      for (const r of this.rows) {
        const pdf = L.fileButton('PDF', r.pdf_path, done.indexOf('pdf') >= 0);
        const xml = L.fileButton('XML', r.xml_path, done.indexOf('xml') >= 0);
        const actions = el('td', { class: 'col-actions' },
          iconButton('pdf', pdf.title, (e) => this.open(r.pdf_path, e.currentTarget), 'open-pdf'),
          iconButton('code', xml.title, (e) => this.open(r.xml_path, e.currentTarget), 'open-xml'),
          iconButton('copy', '复制公开号', () => copyText(String(r.pubNumber || ''))));
        actions.children[0].disabled = !pdf.enabled;
        actions.children[1].disabled = !xml.enabled;
        const tr = el('tr', { 'data-test': 'browse-row' }, actions);
        for (const c of this.visible()) {
          let value = r[c.key] === undefined || r[c.key] === null ? '' : String(r[c.key]);
          if (c.key === 'patType' && L.PAT_TYPES[value]) value = L.PAT_TYPES[value];
          tr.appendChild(el('td', { title: value.length > 30 ? value : null, 'data-col': c.key }, value));
        }
        this.tbody.appendChild(tr);
      }
    },

    sortBy(key) {
      if (this.sort && this.sort.key === key) this.sort = { key, dir: this.sort.dir === 'asc' ? 'desc' : 'asc' };
      else this.sort = { key, dir: 'asc' };
      this.page = 0;
      this.renderHead();
      this.load();
    },

    open(path, button) {
      if (!path) return;
      if (K.app.kd.local('openFile', [String(path), '']) === true) return;
      // The file the task stored is gone: say so where the button is, not only in a passing toast.
      if (button) {
        button.disabled = true;
        button.title = '文件已从磁盘删除或移动：' + path;
      }
      toast('文件不存在，可能已从磁盘删除或移动：' + path, 'error');
    },

    copyNumbers() {
      const numbers = this.rows.map((r) => String(r.pubNumber || '')).filter((n) => n);
      if (!numbers.length) return toast('本页没有号码', 'error');
      copyText(numbers.join('\n'));
    },

    async chooseColumns() {
      const boxes = this.columns.map((c) => ({ c, input: el('input', { type: 'checkbox', checked: c.shown, 'data-test': 'col-' + c.key }) }));
      const body = el('div', { class: 'column-grid' }, boxes.map((b) => el('label', { class: 'check' }, b.input, ' ' + b.c.label)));
      const ok = await modal('显示的列', body, [
        { label: '取消', value: false },
        { label: '应用', value: true, kind: 'primary', test: 'columns-apply' },
      ]);
      if (ok !== true) return;
      if (!boxes.some((b) => b.input.checked)) return toast('至少保留一列', 'error');
      for (const b of boxes) b.c.shown = b.input.checked;
      this.saveColumnChoice();
      for (const key of Object.keys(this.filters)) {
        if (!this.visible().some((c) => c.key === key)) delete this.filters[key];
      }
      if (this.sort && !this.visible().some((c) => c.key === this.sort.key)) this.sort = null;
      this.renderHead();
      this.load();
    },

    // ---- export -----------------------------------------------------------------------------------------------

    async exportDialog(task) {
      if (!task) return;
      const content = L.EXPORT_CONTENT.map((c) => ({ c, input: el('input', { type: 'checkbox', checked: c.bit === 1, 'data-test': 'export-' + c.key }) }));
      const defaults = [0x1, 0x2, 0x4, 0x8, 0x10, 0x20, 0x100, 0x200];
      const columns = L.EXPORT_COLUMNS.map((c) => ({ c, input: el('input', { type: 'checkbox', checked: defaults.indexOf(c.bit) >= 0 }) }));
      const folderInput = el('input', { type: 'text', class: 'grow', 'data-test': 'export-folder', spellcheck: 'false',
        value: L.folderOf(task.desFullPath) });
      const state = el('div', { class: 'export-state', 'aria-live': 'polite', 'data-test': 'export-state' });
      const columnBox = el('div', { class: 'column-grid' }, columns.map((b) => el('label', { class: 'check' }, b.input, ' ' + b.c.label)));
      const body = el('div', { class: 'form-grid' },
        el('div', { class: 'field' }, el('span', { class: 'field-label' }, '导出内容'),
          el('div', { class: 'check-row' }, content.map((b) => el('label', { class: 'check chip-check' }, b.input, ' ' + b.c.label)))),
        el('div', { class: 'field' }, el('span', { class: 'field-label' }, '著录项目列'),
          el('div', { class: 'check-row' },
            button('全选', { cls: 'btn-small', onclick: () => columns.forEach((b) => (b.input.checked = true)) }),
            button('全不选', { cls: 'btn-small', onclick: () => columns.forEach((b) => (b.input.checked = false)) })),
          columnBox),
        el('div', { class: 'field' }, el('span', { class: 'field-label' }, '导出到'),
          el('div', { class: 'input-row' }, folderInput, button('选择…', { icon: 'folder', onclick: async () => {
            const f = await K.app.chooseFolder('选择导出位置');
            if (f) folderInput.value = f;
          } }))),
        state);
      const updateColumns = () => {
        columnBox.classList.toggle('disabled', !content[0].input.checked);
      };
      content[0].input.addEventListener('change', updateColumns);
      let running = false;
      await modal('导出“' + (task.fileDes || '任务') + '”', body, [
        { label: '关闭', value: false },
        { label: '开始导出', kind: 'primary', icon: 'export', test: 'export-start', onclick: async (close) => {
          if (running) return;
          const cntType = L.cntTypeOf(content.filter((b) => b.input.checked).map((b) => b.c.key));
          const expCol = L.expColOf(columns.filter((b) => b.input.checked).map((b) => b.c.bit));
          const folder = folderInput.value.trim();
          if (!cntType) return this.exportState(state, 'error', '请选择导出内容');
          if ((cntType & 1) && !expCol) return this.exportState(state, 'error', '请至少选择一列著录项目');
          if (!folder) return this.exportState(state, 'error', '请选择导出位置');
          running = true;
          this.exportState(state, 'busy', '正在导出…');
          try {
            const result = await K.app.kd.exportTaskData(task.id, task.downid, cntType, expCol, folder);
            const outcome = L.exportOutcome(result, folder);
            if (!root.document.body.contains(state)) {
              toast(outcome.text, outcome.tone === 'ok' ? 'ok' : 'error');
            } else {
              this.exportState(state, outcome.tone, outcome.tone === 'ok' ? '导出完成' : outcome.text,
                result.ok ? folder : undefined);
            }
          } catch (e) {
            this.exportState(state, 'error', '导出失败：' + errorText(e));
          } finally {
            running = false;
          }
        } },
      ], { wide: true });
    },

    exportState(node, tone, text, folder) {
      clear(node);
      node.className = 'export-state ' + tone;
      if (tone === 'busy') node.append(el('span', { class: 'spinner' }));
      else node.append(icon(tone === 'ok' ? 'check' : 'alert'));
      node.append(el('span', { 'data-test': 'export-result' }, text));
      if (folder) {
        node.append(button('打开文件夹', { icon: 'folder', cls: 'btn-small', test: 'export-open', onclick: () => {
          if (K.app.kd.local('openFolder', [folder]) !== true) toast('无法打开文件夹', 'error');
        } }));
      }
    },
  };

  K.screens.browse = screen;
})(window);
