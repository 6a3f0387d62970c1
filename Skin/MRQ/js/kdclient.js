// The page's only way to kdApp. Every call that answers through a callback becomes a promise.
//
// kdApp keeps one callback slot per member and does not match answers to requests: a second getDownTask made
// before the first has answered would take the first one's answer. So calls of the same member wait for each
// other here, one at a time, while calls of different members go out together. get, gets, post and posts never
// answer when the request fails, so they have a time-out; so do the queries, lest a lost answer stop a queue.
(function (root) {
  'use strict';

  const NETWORK_TIMEOUT_MS = 30000;
  const COMMAND_TIMEOUT_MS = 60000;
  const WORKER_TIMEOUT_MS = 30 * 60 * 1000;

  // For each member that answers: whether its immediate result is true when accepted (login returns undefined),
  // and how long to wait for the answer (0: as long as it takes).
  const ANSWERING = {
    get: { accepted: true, timeout: 'network' },
    gets: { accepted: true, timeout: 'network' },
    post: { accepted: true, timeout: 'network' },
    posts: { accepted: true, timeout: 'network' },
    uploadFile: { accepted: true, timeout: 'network' },
    login: { accepted: undefined, timeout: 'command' },
    getRealTimeDownCnt: { accepted: true, timeout: 'command' },
    newDownTask: { accepted: true, timeout: 'command' },
    newSubDownOnTaskNums: { accepted: true, timeout: 'command' },
    getDownTask: { accepted: true, timeout: 'command' },
    getTaskDownloaded: { accepted: true, timeout: 'command' },
    getTaskMissing: { accepted: true, timeout: 'command' },
    getDeletePlan: { accepted: true, timeout: 'command' },
    renewToken: { accepted: true, timeout: 'command' },
    browseTaskPatent: { accepted: true, timeout: 'command' },
    getTaskOverview: { accepted: true, timeout: 'command' },
    getExAppDownloaded: { accepted: true, timeout: 'command' },
    getExAppSize: { accepted: true, timeout: 'command' },
    exportTaskData: { accepted: true, timeout: 'worker' },
    downloadExApp: { accepted: true, timeout: 'worker' },
    selectFolder: { accepted: true, timeout: 'person' },
  };

  const MEMBER_LABELS = {
    get: '网络请求', gets: '网络请求', post: '网络请求', posts: '网络请求', uploadFile: '上传',
    login: '登录', getRealTimeDownCnt: '读取配额', newDownTask: '新建任务', newSubDownOnTaskNums: '补充下载',
    getDownTask: '读取任务列表', getTaskDownloaded: '读取任务进度', getTaskMissing: '读取缺失文献', getDeletePlan: '读取删除范围', renewToken: '更新登录',
    browseTaskPatent: '浏览数据', getTaskOverview: '读取任务概览',
    getExAppDownloaded: '读取扩展应用', getExAppSize: '读取扩展应用', exportTaskData: '导出',
    downloadExApp: '安装扩展应用', selectFolder: '选择文件夹',
  };

  class KdError extends Error {
    constructor(member, kind, message) {
      super(message);
      this.name = 'KdError';
      this.member = member;
      this.kind = kind; // 'timeout', 'refused', 'missing', 'failed'
      this.httpStatus = 0; // of a network request the service refused
    }
  }

  function parseJson(text, member) {
    try {
      return JSON.parse(text);
    } catch (e) {
      throw new KdError(member, 'failed', (MEMBER_LABELS[member] || member) + '：回答不是有效的 JSON');
    }
  }

  class KdClient {
    // options: timeouts { network, command, worker } in ms, timers { setTimeout, clearTimeout } for tests.
    constructor(kdApp, options) {
      const o = options || {};
      this.app = kdApp;
      this.timeouts = Object.assign(
        { network: NETWORK_TIMEOUT_MS, command: COMMAND_TIMEOUT_MS, worker: WORKER_TIMEOUT_MS, person: 0 },
        o.timeouts || {});
      const t = o.timers || root;
      this.setTimer = t.setTimeout.bind(t);
      this.clearTimer = t.clearTimeout.bind(t);
      this.tails = new Map();
    }

    available() {
      return !!this.app;
    }

    // Calls an answering member after every earlier call of the same member has ended; resolves with the
    // answer's values as an array.
    request(member, args) {
      const spec = ANSWERING[member];
      if (!spec) return Promise.reject(new KdError(member, 'refused', member + ' does not answer'));
      const run = () => this.runOne(member, spec, args);
      const previous = this.tails.get(member) || Promise.resolve();
      const result = previous.then(run, run);
      const tail = result.then(() => undefined, () => undefined);
      this.tails.set(member, tail);
      return result;
    }

    runOne(member, spec, args) {
      return new Promise((resolve, reject) => {
        let settled = false;
        let timer = null;
        const settle = (fn, value) => {
          if (settled) return;
          settled = true;
          if (timer !== null) this.clearTimer(timer);
          fn(value);
        };
        const callback = function () {
          settle(resolve, Array.prototype.slice.call(arguments));
        };
        const label = MEMBER_LABELS[member] || member;
        if (!this.app || typeof this.app[member] !== 'function') {
          settle(reject, new KdError(member, 'missing', label + '：程序接口不可用'));
          return;
        }
        let immediate;
        try {
          immediate = this.app[member].apply(this.app, args.concat([callback]));
        } catch (e) {
          settle(reject, new KdError(member, 'failed', label + '：' + (e && e.message ? e.message : String(e))));
          return;
        }
        if (immediate !== spec.accepted) {
          settle(reject, new KdError(member, 'refused', label + '：调用未被接受'));
          return;
        }
        const ms = this.timeouts[spec.timeout];
        if (!settled && ms > 0) {
          timer = this.setTimer(() => {
            const what = member === 'get' || member === 'gets' || member === 'post' || member === 'posts'
              ? '服务没有回应，请检查网络连接或服务地址'
              : '程序没有回应';
            settle(reject, new KdError(member, 'timeout', label + '超时（' + Math.round(ms / 1000) + ' 秒）：' + what));
          }, ms);
        }
      });
    }

    // Members answered at once inside the page's own process, and members that are sent without an answer.
    local(member, args) {
      if (!this.app || typeof this.app[member] !== 'function') return undefined;
      try {
        return this.app[member].apply(this.app, args || []);
      } catch (e) {
        return undefined;
      }
    }

    // --- typed helpers ---------------------------------------------------------------------------------------

    // [json, err] answers: the parsed object, or a KdError with the error text when there is no JSON.
    async jsonRequest(member, args) {
      const values = await this.request(member, args);
      const text = values[0];
      const err = values[1] ? String(values[1]) : '';
      if (typeof text !== 'string' || text === '') {
        throw new KdError(member, 'failed', err || (MEMBER_LABELS[member] || member) + '：没有结果');
      }
      return { value: parseJson(text, member), message: err };
    }

    async login(user, password, autoLogin, rememberPassword) {
      const values = await this.request('login', [user, password, !!autoLogin, !!rememberPassword]);
      let result = {};
      if (typeof values[0] === 'string' && values[0]) result = parseJson(values[0], 'login');
      return { result, error: values[1] ? String(values[1]) : '' };
    }

    async realTimeCounts() {
      return (await this.jsonRequest('getRealTimeDownCnt', [])).value;
    }

    async downTasks(query) {
      return (await this.jsonRequest('getDownTask', [query])).value;
    }

    // A task the list no longer holds answers an empty text and an empty message: null then.
    async taskDownloaded(key) {
      const values = await this.request('getTaskDownloaded', [key]);
      const text = values[0];
      const message = values[1] ? String(values[1]) : '';
      if (typeof text !== 'string' || text === '') {
        if (message) throw new KdError('getTaskDownloaded', 'failed', message);
        return null;
      }
      return { detail: parseJson(text, 'getTaskDownloaded'), message };
    }

    // The documents of a task without data, per content type.
    async taskMissing(id, downid, limit) {
      const param = { id: String(id), downid: String(downid) };
      if (limit) param.limit = limit;
      return (await this.jsonRequest('getTaskMissing', [JSON.stringify(param)])).value;
    }

    // What deleting the task with its data removes and keeps: { remove, keep, keptFor, outside, databases }.
    async deletePlan(key) {
      return (await this.jsonRequest('getDeletePlan', [key])).value;
    }

    async okRequest(member, args) {
      const values = await this.request(member, args);
      if (values[0] !== true) {
        throw new KdError(member, 'failed', values[1] ? String(values[1]) : (MEMBER_LABELS[member] || member) + '失败');
      }
      return values[1] ? String(values[1]) : '';
    }

    newDownTask(param) {
      return this.okRequest('newDownTask', [JSON.stringify(param)]);
    }

    newSubDownOnTaskNums(param) {
      return this.okRequest('newSubDownOnTaskNums', [JSON.stringify(param)]);
    }

    // Browse answers always carry a result object; a status of -1 is a failure with its message.
    async browse(param) {
      const values = await this.request('browseTaskPatent', [JSON.stringify(param)]);
      const text = values[0];
      if (typeof text !== 'string' || text === '') {
        throw new KdError('browseTaskPatent', 'failed', values[1] ? String(values[1]) : '浏览数据失败');
      }
      const page = parseJson(text, 'browseTaskPatent');
      if (page.status !== 0) throw new KdError('browseTaskPatent', 'failed', String(page.message || values[1] || '浏览数据失败'));
      return page;
    }

    // The counts of a task's overview: { documents, groups: { year: [{ key, label, count }], ... } }.
    async taskOverview(id, downid, top) {
      const param = { id: String(id), downid: String(downid) };
      if (top) param.top = top;
      const values = await this.request('getTaskOverview', [JSON.stringify(param)]);
      const text = values[0];
      if (typeof text !== 'string' || text === '') {
        throw new KdError('getTaskOverview', 'failed', values[1] ? String(values[1]) : '读取任务概览失败');
      }
      const overview = parseJson(text, 'getTaskOverview');
      if (overview.status !== 0) throw new KdError('getTaskOverview', 'failed', String(overview.message || values[1] || '读取任务概览失败'));
      return overview;
    }

    async exportTaskData(id, downid, cntType, expCol, folder) {
      const values = await this.request('exportTaskData', [id, downid, cntType | 0, expCol | 0, folder]);
      return { ok: values[0] === true, message: values[1] ? String(values[1]) : '' };
    }

    // Network members: the body of a successful request. A failed one answers no body and the reason, which
    // names the host, and the HTTP status of a refusal.
    async fetchText(member, args) {
      const values = await this.request(member, args);
      const body = typeof values[0] === 'string' ? values[0] : '';
      if (body === '' && values[1]) {
        const error = new KdError(member, 'failed', String(values[1]));
        error.httpStatus = Number(values[2]) || 0;
        throw error;
      }
      return body;
    }

    // A renewed sign-in after the service refused `token`: { token, openID }; fails with the reason.
    async renewToken(token) {
      const values = await this.request('renewToken', [String(token || '')]);
      const text = values[0];
      if (typeof text !== 'string' || text === '') {
        throw new KdError('renewToken', 'failed', values[1] ? String(values[1]) : '更新登录失败');
      }
      return parseJson(text, 'renewToken');
    }

    get(url) {
      return this.fetchText('get', [url]);
    }

    post(url, body) {
      return this.fetchText('post', [url, body]);
    }

    posts(url, body) {
      return this.fetchText('posts', [url, body]);
    }

    async exAppsDownloaded() {
      return (await this.jsonRequest('getExAppDownloaded', [''])).value;
    }

    async exAppSize(id) {
      return (await this.jsonRequest('getExAppSize', ['id=' + id])).value;
    }

    async downloadExApp(app) {
      const values = await this.request('downloadExApp', [JSON.stringify(app)]);
      return typeof values[0] === 'string' && values[0] ? parseJson(values[0], 'downloadExApp') : {};
    }

    ctrlDownTask(key, command, deleteData) {
      return this.local('ctrlDownTask', [key, command | 0, deleteData ? 1 : 0]);
    }

    iniInfo() {
      const text = this.local('getIniInfo', []);
      if (typeof text !== 'string' || !text) return {};
      try {
        return JSON.parse(text);
      } catch (e) {
        return {};
      }
    }

    history() {
      const text = this.local('getHisLogin', []);
      if (typeof text !== 'string' || !text) return { HisUser: [] };
      try {
        const h = JSON.parse(text);
        return h && Array.isArray(h.HisUser) ? h : { HisUser: [] };
      } catch (e) {
        return { HisUser: [] };
      }
    }

    saveLoginUserInfo(record) {
      return this.local('saveLoginUserInfo', [JSON.stringify(record)]);
    }

    // setAutoRun works inverted: false turns start at login on, true turns it off.
    setStartAtLogin(on) {
      return this.local('setAutoRun', [!on]) === true;
    }

    startAtLogin() {
      return this.local('getAutoRun', []) === true;
    }

    // The chooser answers once the person has chosen, while the page goes on: the folder, or null.
    async selectFolder(title) {
      const values = await this.request('selectFolder', [title]);
      return typeof values[0] === 'string' && values[0] ? values[0] : null;
    }

    newGUID() {
      const id = this.local('newGUID', []);
      if (typeof id === 'string' && id) return id;
      // Without the program (a preview of the page) any unique text serves.
      return 'P' + Date.now().toString(16).toUpperCase() + Math.floor(Math.random() * 0xffffff).toString(16).toUpperCase();
    }
  }

  const api = { KdClient, KdError, ANSWERING, NETWORK_TIMEOUT_MS, COMMAND_TIMEOUT_MS };
  root.Kelda = root.Kelda || {};
  root.Kelda.kd = api;
  if (typeof module !== 'undefined' && module.exports) module.exports = api;
})(typeof window !== 'undefined' ? window : globalThis);
