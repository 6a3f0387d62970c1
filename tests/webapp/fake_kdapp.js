// A stand-in for kdApp that keeps its contract where the page depends on it: one callback slot per member,
// replaced by every call; an answer goes to whatever callback the slot holds when it arrives; a call whose
// arguments do not match the member's signature returns undefined and stores nothing. Answers are sent by the
// test (answer) or by handlers that the test installs (serve).
'use strict';

const SIGNATURES = {
  get: ['string', 'function'],
  gets: ['string', 'function'],
  post: ['string', 'string', 'function'],
  posts: ['string', 'string', 'function'],
  uploadFile: ['string', 'string', 'function'],
  login: ['string', 'string', 'boolean', 'boolean', 'function'],
  getRealTimeDownCnt: ['function'],
  newDownTask: ['string', 'function'],
  newSubDownOnTaskNums: ['string', 'function'],
  getDownTask: ['string', 'function'],
  getTaskDownloaded: ['string', 'function'],
  getDeletePlan: ['string', 'function'],
  renewToken: ['string', 'function'],
  getTaskOverview: ['string', 'function'],
  browseTaskPatent: ['string', 'function'],
  getExAppDownloaded: ['string', 'function'],
  getExAppSize: ['string', 'function'],
  downloadExApp: ['string', 'function'],
  exportTaskData: ['any', 'any', 'any', 'any', 'any', 'function'],
  ctrlDownTask: ['string', 'integer', 'integer'],
  setAutoRun: ['boolean'],
  selectFolder: ['string', 'function'],
};

function matches(types, args) {
  if (types.length !== args.length) return false;
  return types.every((t, i) => {
    if (t === 'any') return true;
    if (t === 'integer') return Number.isInteger(args[i]) && args[i] === (args[i] | 0);
    return typeof args[i] === t;
  });
}

function createFakeKdApp() {
  const slots = new Map();
  const calls = [];
  const handlers = new Map();
  const local = new Map();
  const app = {};

  for (const [member, types] of Object.entries(SIGNATURES)) {
    app[member] = function (...args) {
      calls.push({ member, args });
      if (!matches(types, args)) return undefined;
      const last = args[args.length - 1];
      if (typeof last === 'function') {
        slots.set(member, last);
        const handler = handlers.get(member);
        if (handler) {
          const values = handler(...args.slice(0, -1));
          if (values) queueMicrotask(() => fake.answer(member, ...values));
        }
        return member === 'login' ? undefined : true;
      }
      const l = local.get(member);
      return l ? l(...args) : true;
    };
  }

  const fake = {
    kdApp: app,
    calls,
    callsOf: (member) => calls.filter((c) => c.member === member),
    // Delivers an answer the way the bridge does: to the callback stored under the member now.
    answer(member, ...values) {
      const cb = slots.get(member);
      if (cb) cb(...values);
      return !!cb;
    },
    // An answer computed from each call's arguments, sent right after the call returns; a handler that
    // returns nothing leaves the call unanswered (as a failed get is).
    serve(member, handler) {
      handlers.set(member, handler);
    },
    onLocal(member, fn) {
      local.set(member, fn);
      if (!app[member]) {
        app[member] = (...args) => {
          calls.push({ member, args });
          return fn(...args);
        };
      }
    },
  };
  return fake;
}

// Timers the test moves by hand, so time-outs are tested without waiting.
function createManualTimers() {
  let now = 0;
  let next = 1;
  const pending = new Map();
  return {
    setTimeout(fn, ms) {
      const id = next++;
      pending.set(id, { at: now + ms, fn });
      return id;
    },
    clearTimeout(id) {
      pending.delete(id);
    },
    advance(ms) {
      now += ms;
      for (const [id, t] of [...pending].sort((a, b) => a[1].at - b[1].at)) {
        if (t.at <= now && pending.has(id)) {
          pending.delete(id);
          t.fn();
        }
      }
    },
    get pendingCount() {
      return pending.size;
    },
  };
}

module.exports = { createFakeKdApp, createManualTimers, SIGNATURES };
