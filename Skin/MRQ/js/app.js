// The application: sign-in, the header with the quota meters, and switching between screens. Each screen is an
// object { show(), hide() } registered in Kelda.screens; a hidden screen stops its polling.
(function (root) {
  'use strict';
  const K = root.Kelda;
  const L = K.logic;
  const { el, clear, setText, toast, errorText, Poller } = K.ui;
  const $ = (id) => root.document.getElementById(id);

  K.screens = K.screens || {};

  const app = {
    kd: null,
    ini: {},
    openApi: '',
    session: null, // { user, token, openID, clientID }
    record: null, // the signed-in user's settings (sign-in record)
    current: null,
    quotaPoller: null,
    passwordNoticeShown: false,

    init(kd) {
      this.kd = kd;
      this.ini = kd.iniInfo();
      this.openApi = this.ini.openQuorv || '';
      setText($('login-version'), this.ini.version ? '版本 ' + this.ini.version : '');
      this.wireLogin();
      this.wireShell();
      this.showLogin(true);
    },

    address(name) {
      return L.resolveAddress(this.ini[name], this.openApi);
    },

    // ---- sign-in ------------------------------------------------------------------------------------------

    wireLogin() {
      $('login-form').addEventListener('submit', (e) => {
        e.preventDefault();
        this.signIn();
      });
      $('login-user').addEventListener('change', () => this.fillFromHistory($('login-user').value));
      $('login-auto').addEventListener('change', () => {
        if ($('login-auto').checked) $('login-remember').checked = true;
      });
      $('login-remember').addEventListener('change', () => {
        if (!$('login-remember').checked) $('login-auto').checked = false;
      });
      const open = (name) => (e) => {
        e.preventDefault();
        const url = this.address(name);
        if (url) this.kd.local('openUrl', [url]);
        else toast('没有配置该页面的地址', 'error');
      };
      $('link-register').addEventListener('click', open('kdRegUserUrl'));
      $('link-password').addEventListener('click', open('kdPassFindUrl'));
    },

    fillFromHistory(name) {
      const user = this.kd.history().HisUser.find((u) => u.strUserName === name);
      if (!user) return;
      $('login-pass').value = user.bSavePass ? user.strPassword || '' : '';
      $('login-remember').checked = !!user.bSavePass;
      $('login-auto').checked = !!user.bAutoLogin;
    },

    showLogin(atStart) {
      this.stopAll();
      this.session = null;
      $('view-main').hidden = true;
      $('view-login').hidden = false;
      const history = this.kd.history();
      const list = clear($('login-history'));
      for (const u of history.HisUser) list.appendChild(el('option', { value: u.strUserName }));
      const last = history.HisUser.find((u) => u.bLastLoginUser) || history.HisUser[0];
      if (last) {
        $('login-user').value = last.strUserName;
        this.fillFromHistory(last.strUserName);
      }
      this.loginMessage('');
      // The first field still to fill takes the keyboard; with both filled, Enter signs in.
      const empty = ['login-user', 'login-pass'].find((id) => !$(id).value);
      $(empty || 'login-submit').focus();
      const auto = atStart ? L.autoLoginUser(history) : null;
      if (auto && auto.strPassword) this.signIn();
    },

    loginMessage(text, tone) {
      const box = $('login-message');
      box.hidden = !text;
      box.className = 'form-message' + (tone ? ' ' + tone : '');
      setText(box, text || '');
    },

    async signIn() {
      const user = $('login-user').value.trim();
      const password = $('login-pass').value;
      const remember = $('login-remember').checked;
      const auto = $('login-auto').checked;
      if (!user) {
        this.loginMessage('请输入用户名', 'error');
        $('login-user').focus();
        return;
      }
      if (!password) {
        this.loginMessage('请输入密码', 'error');
        $('login-pass').focus();
        return;
      }
      const submit = $('login-submit');
      submit.disabled = true;
      setText(submit, '正在登录…');
      this.loginMessage('');
      try {
        const { result, error } = await this.kd.login(user, password, auto, remember);
        const status = Number(result.status);
        if (status !== 0 || !result.token) {
          this.loginMessage(this.loginFailureText(status, error), 'error');
          return;
        }
        this.session = { user, token: String(result.token), openID: String(result.openID), clientID: String(result.clientID) };
        // Without a keyring the program cannot remember the password, and says so in the answer.
        const remembered = remember && result.passwordRemembered !== false;
        this.saveSignIn(user, password, remembered, auto && remembered);
        if (remember && result.passwordRemembered === false && !this.passwordNoticeShown) {
          this.passwordNoticeShown = true;
          toast('系统没有可用的密钥环，密码未被记住；下次登录需要重新输入。', 'error');
        }
        this.enterMain(result);
      } catch (e) {
        this.loginMessage(errorText(e), 'error');
      } finally {
        submit.disabled = false;
        setText(submit, '登录');
      }
    },

    // The service's own text says it best; network failures come worded and naming the host, so no number
    // is shown for them.
    loginFailureText(status, error) {
      if (status === 10003) return error || '用户名或密码错误';
      if (status > 0 && status < 100) return error || '无法连接服务';
      if (error) return error + (status ? '（' + status + '）' : '');
      return '登录失败' + (status ? '（' + status + '）' : '');
    },

    // A page request that carries the sign-in: `build(session)` gives { member, url, body }. When the service
    // refuses the token, the program renews the sign-in once, as it does for its own requests, and the
    // request goes again; only a failed renewal sends the user back to the sign-in, saying why.
    async sessionRequest(build) {
      const send = () => {
        const r = build(this.session);
        return r.member === 'get' || r.member === 'gets' ? this.kd[r.member](r.url) : this.kd[r.member](r.url, r.body);
      };
      const refused = this.session && this.session.token;
      try {
        const body = await send();
        if (!L.tokenRefused(body)) return body;
      } catch (e) {
        if (!L.tokenRefused('', e && e.httpStatus)) throw e;
      }
      let renewed;
      try {
        renewed = await this.kd.renewToken(refused);
      } catch (e) {
        const reason = '登录已失效，自动重新登录失败：' + errorText(e) + '。请重新登录。';
        this.showLogin(false);
        this.loginMessage(reason, 'error');
        throw new Error(reason);
      }
      // Another request may have renewed it already; every request from now on uses the newest token.
      if (this.session && this.session.token === refused) {
        this.session.token = String(renewed.token);
        if (renewed.openID) this.session.openID = String(renewed.openID);
      }
      return send();
    },

    // The history row holds the user's settings; the password is kept there only when asked for.
    saveSignIn(user, password, remember, auto) {
      const previous = this.kd.history().HisUser.find((u) => u.strUserName === user) || {};
      // Not part of the record: where new tasks go while the user has chosen no folder of their own.
      this.downloadDir = String(previous.strDownloadDir || '');
      this.record = L.loginRecord(previous, {
        strUserName: user, strPassword: remember ? password : '', bSavePass: remember, bAutoLogin: auto,
        bLastLoginUser: true,
      });
      this.kd.saveLoginUserInfo(this.record);
    },

    saveSettings(changes) {
      this.record = L.loginRecord(this.record, changes);
      this.kd.saveLoginUserInfo(this.record);
    },

    // ---- the signed-in shell --------------------------------------------------------------------------------

    wireShell() {
      for (const item of root.document.querySelectorAll('.nav-item')) {
        item.addEventListener('click', () => this.show(item.dataset.screen));
      }
      $('btn-logout').addEventListener('click', () => this.signOut());
      root.document.addEventListener('keydown', (e) => {
        if ($('view-main').hidden || root.document.querySelector('.modal-layer')) return;
        if (e.key === 'F5' && !e.ctrlKey && !e.altKey) {
          // Reads the task list again rather than reloading the page, which would sign the user out.
          e.preventDefault();
          if (this.current === 'tasks') K.screens.tasks.reload();
          else this.show('tasks');
          return;
        }
        if (e.altKey && !e.ctrlKey && e.key >= '1' && e.key <= '5') {
          e.preventDefault();
          this.show(['tasks', 'newtask', 'packages', 'apps', 'settings'][Number(e.key) - 1]);
        } else if (e.ctrlKey && !e.altKey && (e.key === 'n' || e.key === 'N')) {
          e.preventDefault();
          this.show('newtask');
        }
      });
    },

    enterMain(loginResult) {
      $('view-login').hidden = true;
      $('view-main').hidden = false;
      setText($('current-user'), this.session.user);
      this.renderQuota(loginResult);
      this.quotaPoller = new Poller(() => this.refreshQuota(), 5000);
      this.quotaPoller.start();
      this.show('tasks');
    },

    async signOut() {
      // Downloads go on after the page signs out, where nobody sees them: the user decides first.
      let active = [];
      try {
        const answer = await this.kd.downTasks(L.getDownTaskQuery(1, 0, 100000));
        active = (answer.results || []).filter((t) => L.isActive(t.downStatus));
      } catch (e) {
        // Without the list the question cannot be put; signing out stays possible.
      }
      if (active.length) {
        const choice = await K.ui.modal('退出登录', el('p', null,
          '有 ' + active.length + ' 个任务正在下载或等待下载。退出登录后它们会在后台继续，直到程序退出。要先暂停它们吗？'), [
          { label: '取消', value: undefined },
          { label: '继续下载', value: 'keep', test: 'signout-keep' },
          { label: '暂停并退出', value: 'pause', kind: 'primary', test: 'signout-pause' },
        ]);
        if (!choice) return;
        if (choice === 'pause') this.kd.ctrlDownTask('all', L.CTRL.pause, false);
      }
      // The program has no sign-out of its own: the page stops its work and shows the sign-in again, and does
      // not sign in automatically until the user does so once more.
      if (this.record && this.record.bAutoLogin) this.saveSettings({ bAutoLogin: false });
      this.showLogin(false);
    },

    stopAll() {
      if (this.current && K.screens[this.current]) K.screens[this.current].hide();
      this.current = null;
      if (this.quotaPoller) this.quotaPoller.stop();
      this.quotaPoller = null;
    },

    show(name, arg) {
      if (!K.screens[name]) return;
      if (this.current && this.current !== name) K.screens[this.current].hide();
      for (const s of root.document.querySelectorAll('.screen')) s.hidden = s.id !== 'screen-' + name;
      // The browse table scrolls inside itself, keeping its headings and pager in view.
      root.document.querySelector('.content').classList.toggle('fixed', name === 'browse');
      for (const item of root.document.querySelectorAll('.nav-item')) {
        const active = item.dataset.screen === name || (name === 'browse' && item.dataset.screen === 'tasks');
        item.classList.toggle('active', active);
        if (active) item.setAttribute('aria-current', 'page');
        else item.removeAttribute('aria-current');
      }
      this.current = name;
      K.screens[name].show(arg);
    },

    async refreshQuota() {
      try {
        this.renderQuota(await this.kd.realTimeCounts());
      } catch (e) {
        // The meters keep their last values; the task list reports lasting trouble.
      }
    },

    renderQuota(counts) {
      // Kept for the new-task screen's estimate of the quota a task will use.
      if (counts) this.lastCounts = counts;
      const box = $('quota');
      const meters = L.quotaMeters(counts || {});
      if (box.childElementCount !== meters.length) {
        clear(box);
        for (const m of meters) {
          box.appendChild(el('div', { class: 'meter', 'data-key': m.key },
            el('div', { class: 'meter-label' }, el('span', null, m.label), el('span', { class: 'meter-value' })),
            el('div', { class: 'meter-bar' }, el('div', { class: 'meter-fill' }))));
        }
      }
      for (const m of meters) {
        const node = box.querySelector('[data-key="' + m.key + '"]');
        setText(node.querySelector('.meter-value'), L.formatCount(m.used) + ' / ' + (m.max ? L.formatCount(m.max) : '—'));
        const fill = node.querySelector('.meter-fill');
        fill.style.width = (m.ratio * 100).toFixed(1) + '%';
        node.classList.toggle('warn', m.ratio >= 0.8);
        node.title = m.label + '：已用 ' + m.used + '，可用 ' + m.max;
      }
    },

    // Opens the window's page on one task's details (a click on the desktop notification of its end).
    openTask(key) {
      if (!this.session) return;
      this.pendingTask = String(key);
      this.show('tasks');
      K.screens.tasks.reload();
    },

    // A database's name as the settings give it ("FMZL" -> "中国发明专利"); a code they do not name stays a code.
    dbName(code) {
      if (!this.dbNames) {
        this.dbNames = new Map(L.parseDbRange(this.ini.dbRange).map((d) => [d.code.toUpperCase(), d.label]));
      }
      return this.dbNames.get(String(code || '').toUpperCase()) || String(code || '');
    },

    // The user's own default folder; empty when none was chosen.
    defaultFolder() {
      return (this.record && this.record.strDefSaveDir) || '';
    },

    // The folder new tasks and packages go to: the user's default, else the download folder the program
    // offers (KeldaDownload under the desktop's download folder).
    taskFolder() {
      return this.defaultFolder() || this.downloadDir || '';
    },

    // Opens a folder chooser; null when cancelled.
    chooseFolder(title) {
      return this.kd.selectFolder(title || '选择文件夹').catch(() => null);
    },
  };

  K.app = app;
})(window);
