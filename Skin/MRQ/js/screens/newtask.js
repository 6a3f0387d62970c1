// New tasks: by search expression (with the hit count previewed before the task is made), by topic, and by a
// pasted list of publication or application numbers.
(function (root) {
  'use strict';
  const K = root.Kelda;
  const L = K.logic;
  const { el, append, clear, setText, icon, button, toast, errorText } = K.ui;

  // Parts shared by the three forms.
  function contentPicker(bits, test) {
    const boxes = L.CONTENT_TYPES.map((t) => {
      const input = el('input', { type: 'checkbox', value: t.key, checked: (bits & t.bit) !== 0, 'data-test': test + '-' + t.key });
      return { t, input, label: el('label', { class: 'check chip-check' }, input, ' ' + t.label) };
    });
    const all = button('全选', { cls: 'btn-small', onclick: () => boxes.forEach((b) => (b.input.checked = true)) });
    return {
      node: el('div', { class: 'check-row' }, boxes.map((b) => b.label), all),
      byteCheck: () => L.byteCheckOf(boxes.filter((b) => b.input.checked).map((b) => b.t.key)),
      set: (value) => boxes.forEach((b) => (b.input.checked = (value & b.t.bit) !== 0)),
    };
  }

  function folderPicker(test) {
    const input = el('input', { type: 'text', class: 'grow', 'data-test': test, spellcheck: 'false' });
    const choose = button('选择…', { icon: 'folder', onclick: async () => {
      const folder = await K.app.chooseFolder('选择保存位置');
      if (folder) input.value = folder;
    } });
    return { node: el('div', { class: 'input-row' }, input, choose), input, value: () => input.value.trim() };
  }

  function dbPicker(test) {
    const dbs = L.parseDbRange(K.app.ini.dbRange);
    const boxes = dbs.map((d) => {
      const input = el('input', { type: 'checkbox', value: d.code, checked: true, 'data-test': test + '-' + d.code });
      return { d, input, label: el('label', { class: 'check chip-check', title: d.code }, input, ' ' + d.label) };
    });
    return {
      node: boxes.length ? el('div', { class: 'check-row' }, boxes.map((b) => b.label)) : el('span', { class: 'muted' }, '全部数据库'),
      value: () => boxes.filter((b) => b.input.checked).map((b) => b.d.code).join(','),
    };
  }

  function field(label, control, hint) {
    return el('div', { class: 'field' }, el('span', { class: 'field-label' }, label), control, hint ? el('small', { class: 'hint' }, hint) : null);
  }

  // The program's own folder for this user, which exists.
  function dataFolder() {
    const db = K.app.kd.local('getDownTaskFilePath', [K.app.session.user]);
    return typeof db === 'string' && db ? L.folderOf(db) : '';
  }

  // Where new tasks and packages go: the user's default folder, else the download folder the program offers
  // (made for it), else the program's own folder: a package download writes into its folder as it is and
  // does not make it.
  function defaultFolder() {
    return K.app.taskFolder() || dataFolder();
  }

  // The base of the extension apps' folder: the user's default folder, else the program's own, as every
  // front end takes it (the download folder offered for tasks is not where installed apps are).
  function appsBase() {
    return K.app.defaultFolder() || dataFolder();
  }

  function defaultContent() {
    const v = K.app.record ? K.app.record.iDefContent : 1;
    return v & L.ALL_CONTENT || 1;
  }

  async function previewHits(expression, dbs) {
    const body = await K.app.sessionRequest((s) => {
      const req = L.hitCountRequest(K.app.openApi, s, expression, dbs);
      return { member: 'posts', url: req.url, body: req.body };
    });
    return L.parseHitCount(body);
  }

  async function createTask(param) {
    await K.app.kd.newDownTask(param);
    toast('任务已创建，开始下载', 'ok');
    K.app.show('tasks');
  }

  function ids() {
    return { id: K.app.kd.newGUID(), downid: K.app.kd.newGUID() };
  }

  // Shows the outcome of a hit-count preview under the form.
  function hitView() {
    const node = el('div', { class: 'hits', 'data-test': 'hit-count', 'aria-live': 'polite' });
    return {
      node,
      busy() { clear(node).append(el('span', { class: 'spinner' }), ' 正在统计命中数…'); node.className = 'hits'; },
      error(text) { clear(node).append(icon('alert'), ' ' + text); node.className = 'hits hits-error'; },
      clear() { clear(node); node.className = 'hits'; },
      show(result) {
        clear(node);
        node.className = 'hits hits-ok';
        node.append(el('strong', { 'data-test': 'hit-total' }, String(result.total)), ' 件命中');
        if (result.sections.length) {
          node.append(el('span', { class: 'sections' }, result.sections.map((s) =>
            el('span', { class: 'badge', title: s.name }, K.app.dbName(s.name) + ' ' + s.count))));
        }
      },
    };
  }

  // "将使用 PDF 配额 300 / 剩余 999 700" per chosen type, next to the hit count; red where the task would go
  // over what is left. Follows the content boxes as they change.
  function quotaView(picker) {
    const node = el('div', { class: 'quota-estimate', 'data-test': 'quota-estimate', 'aria-live': 'polite' });
    let documents = null;
    const render = () => {
      clear(node);
      if (documents === null || documents <= 0) return;
      for (const row of L.quotaEstimate(picker.byteCheck(), documents, K.app.lastCounts)) {
        node.appendChild(el('span', { class: 'badge' + (row.over ? ' over' : ''), 'data-type': row.key,
          title: row.over ? '剩余配额不足，超出的部分不会下载' : '' }, L.quotaEstimateText(row)));
      }
    };
    picker.node.addEventListener('change', render);
    return { node, set(n) { documents = n; render(); } };
  }

  const screen = {
    built: false,
    tab: 'expr',

    build() {
      this.node = root.document.getElementById('screen-newtask');
      this.tabs = el('div', { class: 'tabs', role: 'tablist' });
      this.panels = {};
      const defs = [
        { key: 'expr', label: '检索式', icon: 'search', build: () => this.buildExpression() },
        { key: 'topic', label: '专题', icon: 'topic', build: () => this.buildTopics() },
        { key: 'numbers', label: '号码列表', icon: 'hash', build: () => this.buildNumbers() },
      ];
      for (const d of defs) {
        this.tabs.appendChild(el('button', { type: 'button', class: 'tab', role: 'tab', 'data-tab': d.key, 'data-test': 'newtask-tab-' + d.key,
          onclick: () => this.select(d.key) }, icon(d.icon), el('span', null, d.label)));
        this.panels[d.key] = el('div', { class: 'panel', hidden: true }, d.build());
      }
      append(this.node, [el('div', { class: 'screen-head' }, el('h1', null, '新建任务')), this.tabs,
        Object.values(this.panels)]);
      this.built = true;
    },

    show() {
      if (!this.built) this.build();
      this.resetDefaults();
      this.select(this.tab);
    },

    hide() {},

    select(key) {
      this.tab = key;
      for (const t of this.tabs.children) t.classList.toggle('active', t.dataset.tab === key);
      for (const [k, p] of Object.entries(this.panels)) p.hidden = k !== key;
      if (key === 'topic' && !this.topicsLoaded) this.loadTopics(null);
      const first = this.panels[key].querySelector('textarea, input[type=text]');
      if (first) first.focus();
    },

    resetDefaults() {
      const folder = defaultFolder();
      for (const f of [this.exprFolder, this.topicFolder, this.numFolder]) if (!f.input.value) f.input.value = folder;
      if (!this.defaultsApplied) {
        this.defaultsApplied = true;
        for (const c of [this.exprContent, this.topicContent, this.numContent]) c.set(defaultContent());
      }
    },

    // ---- expression -----------------------------------------------------------------------------------------

    buildExpression() {
      const raw = el('textarea', { rows: '3', class: 'mono', placeholder: '例如：名称=锂离子电池 and 分类号=H01M', 'data-test': 'expr-raw', spellcheck: 'false' });
      const guided = {
        title: el('input', { type: 'text', placeholder: '名称中的词', 'data-test': 'expr-title' }),
        applicant: el('input', { type: 'text', placeholder: '申请（专利权）人', 'data-test': 'expr-applicant' }),
        ipc: el('input', { type: 'text', placeholder: '如 H01M', 'data-test': 'expr-ipc' }),
        pubFrom: el('input', { type: 'date', 'data-test': 'expr-from' }),
        pubTo: el('input', { type: 'date', 'data-test': 'expr-to' }),
      };
      const built = el('code', { class: 'expr-preview', 'data-test': 'expr-built' });
      const name = el('input', { type: 'text', placeholder: '默认使用检索式', 'data-test': 'expr-name' });
      this.exprDbs = dbPicker('expr-db');
      this.exprContent = contentPicker(1, 'expr-content');
      this.exprFolder = folderPicker('expr-folder');
      const hits = hitView();
      const quota = quotaView(this.exprContent);
      let lastCount = null;

      const expression = () => L.buildExpression({
        raw: raw.value, title: guided.title.value, applicant: guided.applicant.value, ipc: guided.ipc.value,
        pubFrom: guided.pubFrom.value, pubTo: guided.pubTo.value,
      });
      const update = () => {
        lastCount = null;
        hits.clear();
        quota.set(null);
        try {
          setText(built, expression() || '（空）');
          built.classList.remove('invalid');
        } catch (e) {
          setText(built, errorText(e));
          built.classList.add('invalid');
        }
      };
      for (const input of [raw].concat(Object.values(guided))) input.addEventListener('input', update);

      const preview = async () => {
        let expr;
        try {
          expr = expression();
        } catch (e) {
          hits.error(errorText(e));
          return null;
        }
        if (!expr) {
          hits.error('请先输入检索式或检索条件');
          return null;
        }
        hits.busy();
        try {
          const result = await previewHits(expr, this.exprDbs.value());
          hits.show(result);
          quota.set(result.total);
          lastCount = { expr, dbs: this.exprDbs.value(), total: result.total };
          return lastCount;
        } catch (e) {
          hits.error(errorText(e));
          return null;
        }
      };
      const previewButton = button('预览命中数', { icon: 'search', test: 'expr-preview', onclick: preview });
      const createButton = button('创建任务', { kind: 'primary', icon: 'plus', test: 'expr-create', onclick: async () => {
        const count = lastCount && lastCount.dbs === this.exprDbs.value() ? lastCount : await preview();
        if (!count) return;
        if (count.total === 0) {
          hits.error('没有命中文献，无需创建任务');
          return;
        }
        const byteCheck = this.exprContent.byteCheck();
        if (!byteCheck) return toast('请至少选择一种下载内容', 'error');
        const folder = this.exprFolder.value();
        if (!folder) return toast('请选择保存位置', 'error');
        const title = name.value.trim() || count.expr;
        createButton.disabled = true;
        try {
          await createTask(L.expressionTaskParam(Object.assign(ids(), {
            expression: count.expr, dbs: count.dbs, byteCheck, sumPat: count.total, title,
            path: L.taskDatabasePath(folder, title, new Date()),
          })));
          raw.value = '';
          name.value = '';
          for (const g of Object.values(guided)) g.value = '';
          update();
        } catch (e) {
          toast('创建任务失败：' + errorText(e), 'error');
        } finally {
          createButton.disabled = false;
        }
      } });
      raw.addEventListener('keydown', (e) => {
        if (e.key === 'Enter' && (e.ctrlKey || e.metaKey)) {
          e.preventDefault();
          preview();
        }
      });
      update();
      return el('div', { class: 'form-grid' },
        field('检索式', raw, 'Ctrl+Enter 预览命中数；可与下面的条件组合'),
        el('div', { class: 'field-row' },
          field('名称', guided.title), field('申请人', guided.applicant), field('分类号', guided.ipc)),
        el('div', { class: 'field-row' }, field('公开日 从', guided.pubFrom), field('到', guided.pubTo)),
        field('将提交的检索式', built),
        field('数据库', this.exprDbs.node),
        el('div', { class: 'actions-row' }, previewButton, hits.node),
        quota.node,
        field('下载内容', this.exprContent.node),
        field('保存位置', this.exprFolder.node),
        field('任务名称', name),
        el('div', { class: 'actions-row end sticky-actions' }, createButton));
    },

    // ---- topics ---------------------------------------------------------------------------------------------

    buildTopics() {
      this.topicTree = el('div', { class: 'topic-tree', 'data-test': 'topic-tree' });
      this.topicCrumbs = el('div', { class: 'crumbs' });
      this.topicChosen = el('div', { class: 'topic-chosen muted' }, '请选择一个专题');
      this.topicHits = hitView();
      this.topicContent = contentPicker(1, 'topic-content');
      this.topicFolder = folderPicker('topic-folder');
      this.topicQuota = quotaView(this.topicContent);
      this.topicCreate = button('创建专题任务', { kind: 'primary', icon: 'plus', test: 'topic-create', disabled: true,
        onclick: () => this.createTopicTask() });
      return el('div', { class: 'form-grid' },
        this.topicCrumbs, this.topicTree, this.topicChosen, this.topicHits.node, this.topicQuota.node,
        field('下载内容', this.topicContent.node),
        field('保存位置', this.topicFolder.node),
        el('div', { class: 'actions-row end sticky-actions' }, this.topicCreate));
    },

    async loadTopics(parent) {
      const base = K.app.address('kdDownToolAPI');
      clear(this.topicTree).append(el('div', { class: 'muted' }, el('span', { class: 'spinner' }), ' 正在读取专题…'));
      append(clear(this.topicCrumbs), [
        el('a', { href: '#', onclick: (e) => { e.preventDefault(); this.loadTopics(null); } }, '全部专题'),
        parent ? [' / ', el('span', null, String(parent.title))] : null]);
      try {
        const body = await K.app.sessionRequest((s) => ({ member: 'post', url: L.joinUrl(base, 'subject/list'),
          body: 'userId=' + L.serviceEncode(s.openID) + '&token=' + L.serviceEncode(s.token) + '&parentId=' + L.serviceEncode(parent ? parent.id : '0') }));
        const answer = JSON.parse(body);
        if (Number(answer.status) !== 0) throw new Error(String(answer.message || answer.ErrorMsg || '读取专题失败'));
        this.topicsLoaded = true;
        clear(this.topicTree);
        const topics = answer.results || [];
        if (!topics.length) this.topicTree.append(el('div', { class: 'muted' }, '没有下级专题'));
        for (const t of topics) {
          const leaf = Number(t.nodeLevel) > 1;
          this.topicTree.appendChild(el('button', { type: 'button', class: 'topic', 'data-test': 'topic-item',
            onclick: () => (leaf ? this.chooseTopic(t) : this.loadTopics(t)) },
            icon(leaf ? 'topic' : 'folder'), el('strong', null, String(t.title)), el('small', null, String(t.expl || ''))));
        }
      } catch (e) {
        clear(this.topicTree).append(el('div', { class: 'banner banner-error' }, '读取专题失败：' + errorText(e)));
      }
    },

    async chooseTopic(topic) {
      this.topic = topic;
      this.topicCount = null;
      clear(this.topicChosen).append('已选：', el('strong', null, String(topic.title)), ' ', el('code', null, String(topic.expl || '')));
      this.topicChosen.classList.remove('muted');
      this.topicHits.busy();
      this.topicCreate.disabled = true;
      try {
        const result = await previewHits(String(topic.expl || ''), '');
        this.topicHits.show(result);
        this.topicQuota.set(result.total);
        this.topicCount = result.total;
        this.topicCreate.disabled = result.total === 0;
      } catch (e) {
        this.topicHits.error(errorText(e));
      }
    },

    async createTopicTask() {
      const byteCheck = this.topicContent.byteCheck();
      if (!byteCheck) return toast('请至少选择一种下载内容', 'error');
      const folder = this.topicFolder.value();
      if (!folder) return toast('请选择保存位置', 'error');
      this.topicCreate.disabled = true;
      try {
        await createTask(L.topicTaskParam(Object.assign(ids(), {
          topic: this.topic, byteCheck, sumPat: this.topicCount || 0,
          path: L.taskDatabasePath(folder, this.topic.title, new Date()),
        })));
      } catch (e) {
        toast('创建任务失败：' + errorText(e), 'error');
      } finally {
        this.topicCreate.disabled = false;
      }
    },

    // ---- number lists ---------------------------------------------------------------------------------------

    buildNumbers() {
      const text = el('textarea', { rows: '8', class: 'mono', 'data-test': 'numbers-text', spellcheck: 'false',
        placeholder: '每行一个号码，也可用逗号、空格分隔\nCN100000000A\nCN100000001A' });
      const kindPub = el('input', { type: 'radio', name: 'numkind', value: '6', checked: true, 'data-test': 'numbers-kind-6' });
      const kindApp = el('input', { type: 'radio', name: 'numkind', value: '7', 'data-test': 'numbers-kind-7' });
      const summary = el('div', { class: 'hits', 'data-test': 'numbers-summary' });
      const name = el('input', { type: 'text', placeholder: '默认为“公开号列表”或“申请号列表”', 'data-test': 'numbers-name' });
      this.numContent = contentPicker(1, 'numbers-content');
      this.numFolder = folderPicker('numbers-folder');
      const quota = quotaView(this.numContent);
      let kindTouched = false;
      kindPub.addEventListener('change', () => (kindTouched = true));
      kindApp.addEventListener('change', () => (kindTouched = true));
      const parse = () => {
        const parsed = L.parseNumberList(text.value);
        if (!kindTouched && parsed.numbers.length) {
          const kind = L.guessNumberKind(parsed.numbers);
          kindPub.checked = kind === 6;
          kindApp.checked = kind === 7;
        }
        clear(summary);
        quota.set(parsed.numbers.length);
        if (parsed.numbers.length || parsed.invalid.length) {
          summary.append(el('strong', null, String(parsed.numbers.length)), ' 个号码');
          if (parsed.duplicates) summary.append('，已去除 ' + parsed.duplicates + ' 个重复');
          if (parsed.invalid.length) {
            summary.append(el('div', { class: 'invalid-list' }, '无法识别：',
              parsed.invalid.slice(0, 10).map((t) => el('code', null, t)), parsed.invalid.length > 10 ? ' …' : ''));
          }
        }
        return parsed;
      };
      text.addEventListener('input', parse);

      // A text or CSV file of numbers, dropped on the box or picked with the import button: its numbers are
      // added to the box and the user is told how many were read and which lines held something else.
      const fileNote = el('div', { class: 'file-note', 'data-test': 'numbers-file-note', 'aria-live': 'polite', hidden: true });
      const readFile = (file) => {
        if (!file) return;
        if (file.size > 16 * 1024 * 1024) {
          fileNote.hidden = false;
          setText(fileNote, '“' + file.name + '”太大，号码文件不能超过 16 MB');
          fileNote.className = 'file-note error';
          return;
        }
        const reader = new root.FileReader();
        reader.onload = () => {
          const parsed = L.parseNumberFile(String(reader.result || ''));
          if (parsed.numbers.length) {
            const before = text.value.replace(/\s+$/, '');
            text.value = (before ? before + '\n' : '') + parsed.numbers.join('\n');
          }
          fileNote.hidden = false;
          fileNote.className = 'file-note' + (parsed.numbers.length ? '' : ' error');
          clear(fileNote).append(L.numberFileReport(file.name, parsed));
          if (parsed.invalid.length) {
            fileNote.append(el('div', { class: 'invalid-list' }, parsed.invalid.slice(0, 10).map((x) =>
              el('code', { title: '第 ' + x.line + ' 行' }, x.line + ': ' + x.text)), parsed.invalid.length > 10 ? ' …' : ''));
          }
          parse();
        };
        reader.onerror = () => {
          fileNote.hidden = false;
          fileNote.className = 'file-note error';
          setText(fileNote, '无法读取“' + file.name + '”');
        };
        reader.readAsText(file);
      };
      const picker = el('input', { type: 'file', accept: '.txt,.csv,text/plain,text/csv', class: 'offscreen', tabindex: '-1',
        'data-test': 'numbers-file', onchange: () => { readFile(picker.files[0]); picker.value = ''; } });
      const importButton = button('从文件导入…', { icon: 'download', cls: 'btn-small', test: 'numbers-import', onclick: () => picker.click() });
      const dropZone = el('div', { class: 'drop-zone', 'data-test': 'numbers-drop' }, text,
        el('div', { class: 'drop-hint' }, icon('download'), '松开以读取文件中的号码'));
      const hasFiles = (e) => e.dataTransfer && Array.from(e.dataTransfer.types || []).indexOf('Files') >= 0;
      dropZone.addEventListener('dragover', (e) => {
        if (!hasFiles(e)) return;
        e.preventDefault();
        e.dataTransfer.dropEffect = 'copy';
        dropZone.classList.add('dragging');
      });
      dropZone.addEventListener('dragleave', () => dropZone.classList.remove('dragging'));
      dropZone.addEventListener('drop', (e) => {
        dropZone.classList.remove('dragging');
        if (!hasFiles(e)) return;
        // The file is read, not its address typed into the box.
        e.preventDefault();
        readFile(e.dataTransfer.files[0]);
      });

      const create = button('创建号码任务', { kind: 'primary', icon: 'plus', test: 'numbers-create', onclick: async () => {
        const parsed = parse();
        if (!parsed.numbers.length) return toast('请粘贴至少一个号码', 'error');
        const byteCheck = this.numContent.byteCheck();
        if (!byteCheck) return toast('请至少选择一种下载内容', 'error');
        const folder = this.numFolder.value();
        if (!folder) return toast('请选择保存位置', 'error');
        const kind = kindApp.checked ? 7 : 6;
        const title = name.value.trim() || L.TASK_KINDS[kind] + '（' + parsed.numbers.length + ' 件）';
        create.disabled = true;
        try {
          await createTask(L.numberListTaskParam(Object.assign(ids(), {
            kind, byteCheck, numbers: parsed.numbers, title, path: L.taskDatabasePath(folder, title, new Date()),
          })));
          text.value = '';
          name.value = '';
          kindTouched = false;
          parse();
        } catch (e) {
          toast('创建任务失败：' + errorText(e), 'error');
        } finally {
          create.disabled = false;
        }
      } });
      return el('div', { class: 'form-grid' },
        field('号码', dropZone, '也可以把 .txt 或 .csv 文件拖到框中'),
        el('div', { class: 'actions-row' }, importButton, picker, fileNote),
        el('div', { class: 'check-row' }, el('label', { class: 'check' }, kindPub, ' 公开（公告）号'),
          el('label', { class: 'check' }, kindApp, ' 申请号')),
        summary,
        quota.node,
        field('下载内容', this.numContent.node),
        field('保存位置', this.numFolder.node),
        field('任务名称', name),
        el('div', { class: 'actions-row end sticky-actions' }, create));
    },
  };

  K.screens.newtask = screen;
  K.newtaskParts = { contentPicker, folderPicker, defaultFolder, appsBase, ids };
})(window);
