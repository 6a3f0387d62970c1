// The signed-in user's settings, saved with saveLoginUserInfo; start at login; quota refresh; the version.
(function (root) {
  'use strict';
  const K = root.Kelda;
  const L = K.logic;
  const { el, setText, button, toast } = K.ui;

  const screen = {
    built: false,

    build() {
      this.node = root.document.getElementById('screen-settings');
      const P = K.newtaskParts;
      this.folder = P.folderPicker('settings-folder');
      this.content = P.contentPicker(1, 'settings-content');
      this.close = {
        ask: el('input', { type: 'radio', name: 'closeact', value: 'ask', 'data-test': 'close-ask' }),
        minimize: el('input', { type: 'radio', name: 'closeact', value: 'minimize', 'data-test': 'close-minimize' }),
        exit: el('input', { type: 'radio', name: 'closeact', value: 'exit', 'data-test': 'close-exit' }),
      };
      this.autoOrder = el('input', { type: 'checkbox', 'data-test': 'settings-auto-order' });
      this.autoLogin = el('input', { type: 'checkbox', 'data-test': 'settings-auto-login' });
      this.startAtLogin = el('input', { type: 'checkbox', 'data-test': 'settings-autorun' });
      this.version = el('span', { 'data-test': 'settings-version' });
      const section = (title, ...children) => el('section', { class: 'card settings-card' }, el('h2', null, title), children);
      const row = (label, control, hint) => el('div', { class: 'field' }, el('span', { class: 'field-label' }, label), control,
        hint ? el('small', { class: 'hint' }, hint) : null);
      this.node.append(
        el('div', { class: 'screen-head' }, el('h1', null, '设置'), el('div', { class: 'spacer' }),
          button('保存设置', { kind: 'primary', icon: 'check', test: 'settings-save', onclick: () => this.save() })),
        section('下载',
          row('默认保存位置', this.folder.node, '新建任务时默认使用的文件夹'),
          row('默认下载内容', this.content.node),
          el('label', { class: 'check' }, this.autoOrder, ' 自动下载订阅的更新')),
        section('程序',
          row('关闭主窗口时', el('div', { class: 'check-row' },
            el('label', { class: 'check' }, this.close.ask, ' 每次询问'),
            el('label', { class: 'check' }, this.close.minimize, ' 最小化到后台'),
            el('label', { class: 'check' }, this.close.exit, ' 退出程序'))),
          el('label', { class: 'check' }, this.startAtLogin, ' 登录系统时启动 Kelda'),
          el('label', { class: 'check' }, this.autoLogin, ' 启动时自动登录（需记住密码）')),
        section('账号',
          row('下载配额', button('从服务刷新配额', { icon: 'refresh', test: 'settings-reset', onclick: () => this.resetQuota() }),
            '重新读取服务为当前账号设定的各类下载上限')),
        section('关于', el('p', null, 'Kelda 专利数据下载 ', this.version)));
      this.built = true;
    },

    show() {
      if (!this.built) this.build();
      const r = K.app.record || L.loginRecord({});
      this.folder.input.value = r.strDefSaveDir || '';
      this.content.set(r.iDefContent);
      const action = r.bClosePrompt ? 'ask' : r.bCloseMinimize ? 'minimize' : 'exit';
      this.close[action].checked = true;
      this.autoOrder.checked = !!r.bAutoDownOrder;
      this.autoLogin.checked = !!r.bAutoLogin;
      this.autoLogin.disabled = !r.bSavePass;
      this.startAtLogin.checked = K.app.kd.startAtLogin();
      setText(this.version, K.app.ini.version ? '版本 ' + K.app.ini.version : '');
    },

    hide() {},

    save() {
      const content = this.content.byteCheck();
      if (!content) return toast('请至少选择一种默认下载内容', 'error');
      K.app.saveSettings({
        strDefSaveDir: this.folder.value(),
        iDefContent: content,
        bClosePrompt: this.close.ask.checked,
        bCloseMinimize: this.close.minimize.checked || this.close.ask.checked,
        bAutoDownOrder: this.autoOrder.checked,
        bAutoLogin: this.autoLogin.checked && !this.autoLogin.disabled,
      });
      const wanted = this.startAtLogin.checked;
      if (wanted !== K.app.kd.startAtLogin() && !K.app.kd.setStartAtLogin(wanted)) {
        toast('无法更改开机启动设置', 'error');
        this.startAtLogin.checked = K.app.kd.startAtLogin();
        return;
      }
      toast('设置已保存', 'ok');
    },

    async resetQuota() {
      K.app.kd.local('resetUserCfg', ['']);
      await K.app.refreshQuota();
      toast('已请求刷新配额', 'ok');
    },
  };

  K.screens.settings = screen;
})(window);
