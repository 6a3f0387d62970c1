// Extension apps: the catalogue from the configured address, what is installed, install with progress, open and
// uninstall.
(function (root) {
  'use strict';
  const K = root.Kelda;
  const L = K.logic;
  const { el, clear, setText, icon, button, toast, confirm, Poller, errorText } = K.ui;

  // The catalogue may be a list, or an object holding it under "apps" or "results".
  function catalogueApps(answer) {
    if (Array.isArray(answer)) return answer;
    if (answer && Array.isArray(answer.apps)) return answer.apps;
    if (answer && Array.isArray(answer.results)) return answer.results;
    return [];
  }

  function appFolder() {
    const dir = String(K.app.ini.kdExAppDir || 'ExApps');
    if (/^(\/|[A-Za-z]:[\\/])/.test(dir)) return dir;
    return L.joinPath(K.newtaskParts.appsBase(), dir);
  }

  const screen = {
    built: false,
    installing: new Map(), // app name -> true while its download runs
    installed: [],
    catalogue: [],

    build() {
      this.node = root.document.getElementById('screen-apps');
      this.grid = el('div', { class: 'app-grid', 'data-test': 'app-grid' });
      this.node.append(
        el('div', { class: 'screen-head' }, el('h1', null, '扩展应用'), el('div', { class: 'spacer' }),
          button('刷新', { icon: 'refresh', onclick: () => this.load() })),
        this.grid);
      this.poller = new Poller(() => this.refreshInstalled(), 700);
      this.built = true;
    },

    show() {
      if (!this.built) this.build();
      this.load();
    },

    hide() {
      if (this.poller) this.poller.stop();
    },

    async load() {
      clear(this.grid).append(el('div', { class: 'muted' }, el('span', { class: 'spinner' }), ' 正在读取应用目录…'));
      try {
        const url = K.app.address('kdExAppUrl');
        if (!url) throw new Error('没有配置应用目录地址');
        this.catalogue = catalogueApps(JSON.parse(await K.app.kd.get(url)));
      } catch (e) {
        this.catalogue = [];
        clear(this.grid).append(el('div', { class: 'banner banner-error' }, '读取应用目录失败：' + errorText(e)));
      }
      await this.refreshInstalled();
    },

    async refreshInstalled() {
      try {
        const answer = await K.app.kd.exAppsDownloaded();
        this.installed = answer.detail || [];
      } catch (e) {
        this.installed = [];
      }
      this.render();
      if (this.installing.size === 0 && this.poller) this.poller.stop();
    },

    render() {
      if (!this.catalogue.length && !this.installed.length) {
        if (!this.grid.querySelector('.banner')) {
          clear(this.grid).append(el('div', { class: 'empty' }, icon('apps', 'empty-icon'), el('h3', null, '暂无扩展应用')));
        }
        return;
      }
      const names = new Set(this.catalogue.map((a) => String(a.name)));
      const all = this.catalogue.concat(this.installed.filter((i) => !names.has(String(i.name))));
      if (this.grid.querySelector('.banner, .empty, .muted')) clear(this.grid);
      for (const app of all) {
        const name = String(app.name);
        let card = this.grid.querySelector('[data-name="' + CSS.escape(name) + '"]');
        if (!card) {
          card = this.createCard(app);
          this.grid.appendChild(card);
        }
        this.updateCard(card, app);
      }
    },

    createCard(app) {
      const parts = {
        state: el('span', { class: 'status', 'data-test': 'app-state' }),
        fill: el('div', { class: 'progress-fill' }),
        size: el('span', { class: 'muted small' }),
        actions: el('div', { class: 'card-actions' }),
      };
      const card = el('article', { class: 'card app-card', 'data-name': String(app.name), 'data-test': 'app-card' },
        el('div', { class: 'app-head' }, el('div', { class: 'app-icon' }, icon('apps')),
          el('div', null, el('h2', null, String(app.name)),
            el('div', { class: 'muted small' }, String(app.author || ''), app.version ? ' · v' + app.version : ''))),
        el('div', { class: 'progress' }, el('div', { class: 'progress-bar' }, parts.fill), parts.size),
        el('div', { class: 'task-line' }, parts.state, el('div', { class: 'spacer' }), parts.actions));
      card.parts = parts;
      return card;
    },

    updateCard(card, app) {
      const name = String(app.name);
      const mine = this.installed.find((i) => String(i.name) === name);
      const p = card.parts;
      const fileSize = Number(mine ? mine.file_size : app.file_size) || 0;
      const local = mine ? Number(mine.local_size) || 0 : 0;
      const busy = this.installing.has(name);
      const complete = mine && Number(mine.status) === 2 && !busy;
      setText(p.state, busy ? '正在安装…' : complete ? '已安装' : '未安装');
      p.state.className = 'status ' + (busy ? 'status-run' : complete ? 'status-done' : 'status-wait');
      p.fill.style.width = (fileSize ? Math.min(100, (local / fileSize) * 100) : 0).toFixed(1) + '%';
      setText(p.size, (mine ? L.formatBytes(local) + ' / ' : '') + L.formatBytes(fileSize));
      const key = (busy ? 'busy' : complete ? 'installed' : 'none');
      if (p.actions.dataset.state === key) return;
      p.actions.dataset.state = key;
      clear(p.actions);
      if (complete) {
        p.actions.append(
          button('打开', { icon: 'folder', cls: 'btn-small', test: 'app-open', onclick: () => this.open(mine) }),
          button('卸载', { icon: 'trash', cls: 'btn-small btn-danger-ghost', test: 'app-uninstall', onclick: () => this.uninstall(mine) }));
      } else if (!busy && app.src_zip_url) {
        p.actions.append(button('安装', { icon: 'download', cls: 'btn-small', kind: 'primary', test: 'app-install', onclick: () => this.install(app) }));
      }
    },

    async install(app) {
      const name = String(app.name);
      const folder = appFolder();
      const zip = L.joinPath(folder, L.safeFileName(name) + '.zip');
      this.installing.set(name, true);
      this.render();
      this.poller.start();
      try {
        const answer = await K.app.kd.downloadExApp({
          key: String(app.key || ''), name, author: String(app.author || ''), version: String(app.version || ''),
          img_url: String(app.img_url || ''), file_size: Number(app.file_size) || 0, local_zip_path: zip, local_size: 0,
          local_exe_path: L.joinPath(zip.replace(/\.zip$/, ''), name), src_zip_url: String(app.src_zip_url),
        });
        if (Number(answer.status) === 0) toast(name + ' 安装完成', 'ok');
        else toast(name + ' 安装失败（' + answer.status + '）', 'error');
      } catch (e) {
        toast(name + ' 安装失败：' + errorText(e), 'error');
      } finally {
        this.installing.delete(name);
        await this.refreshInstalled();
      }
    },

    open(app) {
      const folder = String(app.local_zip_path || '').replace(/\.zip$/i, '');
      if (K.app.kd.local('openFolder', [folder]) !== true) toast('无法打开：' + folder, 'error');
    },

    async uninstall(app) {
      if (!(await confirm('卸载扩展应用', '卸载“' + app.name + '”？', '卸载', 'danger'))) return;
      K.app.kd.local('uninstallExApp', ['id=' + app.id]);
      toast('已卸载 ' + app.name, 'ok');
      await this.refreshInstalled();
    },
  };

  K.screens.apps = screen;
})(window);
