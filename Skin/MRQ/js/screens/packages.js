// Weekly-update packages listed by the download service, each fetched as a package task.
(function (root) {
  'use strict';
  const K = root.Kelda;
  const L = K.logic;
  const { el, clear, icon, button, toast, errorText } = K.ui;

  const DATA_TYPES = { 1: '发明', 2: '实用新型', 3: '外观设计' };
  const TEXT_TYPES = { 1: 'XML 全文', 2: 'PDF 全文' };

  const screen = {
    built: false,

    build() {
      this.node = root.document.getElementById('screen-packages');
      this.folder = K.newtaskParts.folderPicker('packages-folder');
      this.list = el('div', { class: 'package-list', 'data-test': 'package-list' });
      this.node.append(
        el('div', { class: 'screen-head' }, el('h1', null, '周更新包'), el('div', { class: 'spacer' }),
          button('刷新', { icon: 'refresh', onclick: () => this.load() })),
        el('div', { class: 'field' }, el('span', { class: 'field-label' }, '保存位置'), this.folder.node),
        this.list);
      this.built = true;
    },

    show() {
      if (!this.built) this.build();
      if (!this.folder.input.value) this.folder.input.value = K.newtaskParts.defaultFolder();
      this.load();
    },

    hide() {},

    async load() {
      clear(this.list).append(el('div', { class: 'muted' }, el('span', { class: 'spinner' }), ' 正在读取更新包列表…'));
      try {
        const body = await K.app.sessionRequest((s) => ({ member: 'post', url: L.joinUrl(K.app.address('kdDownToolAPI'), 'packages-list'),
          body: 'userId=' + L.serviceEncode(s.openID) + '&token=' + L.serviceEncode(s.token) }));
        const answer = JSON.parse(body);
        if (Number(answer.status) !== 0) throw new Error(String(answer.message || answer.ErrorMsg || '读取失败'));
        this.render(answer.results || []);
      } catch (e) {
        clear(this.list).append(el('div', { class: 'banner banner-error' }, '读取更新包列表失败：' + errorText(e)));
      }
    },

    render(issues) {
      clear(this.list);
      if (!issues.length) {
        this.list.append(el('div', { class: 'empty' }, icon('package', 'empty-icon'), el('h3', null, '暂无更新包')));
        return;
      }
      for (const issue of issues) {
        const zips = issue.zipInfoList || [];
        this.list.append(el('section', { class: 'card' },
          el('h2', null, String(issue.issueName || issue.issueId)),
          el('table', { class: 'plain' }, el('tbody', null, zips.map((z) => el('tr', { 'data-test': 'package-row' },
            el('td', null, icon('package'), ' ', String(z.zipName)),
            el('td', null, (DATA_TYPES[z.dataType] || '') + ' ' + (TEXT_TYPES[z.textType] || '')),
            el('td', { class: 'num' }, L.formatBytes(z.fileSize)),
            el('td', { class: 'end' }, button('下载', { icon: 'download', cls: 'btn-small', test: 'package-download',
              onclick: () => this.fetch(issue, z) }))))))));
      }
    },

    async fetch(issue, zip) {
      const folder = this.folder.value();
      if (!folder) return toast('请选择保存位置', 'error');
      try {
        await K.app.kd.newDownTask(L.packageTaskParam(Object.assign(K.newtaskParts.ids(), {
          issueName: String(issue.issueName || ''), zip, folder,
        })));
        toast('已加入下载任务：' + zip.zipName, 'ok');
      } catch (e) {
        toast('创建任务失败：' + errorText(e), 'error');
      }
    },
  };

  K.screens.packages = screen;
})(window);
