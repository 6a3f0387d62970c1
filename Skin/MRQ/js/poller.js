// Repeated work on a rhythm: the next run starts `intervalMs` after the previous one has finished, so two runs
// never overlap however slow an answer is; nothing runs while the page is hidden, and a stopped poller never
// runs again. Runs in the page (Kelda.Poller) and under Node's tests, with the document and timers handed in.
(function (root) {
  'use strict';

  class Poller {
    constructor(work, intervalMs, env) {
      const e = env || {};
      this.work = work;
      this.intervalMs = intervalMs;
      this.doc = e.document || root.document;
      this.setTimer = (e.timers || root).setTimeout.bind(e.timers || root);
      this.clearTimer = (e.timers || root).clearTimeout.bind(e.timers || root);
      this.running = false;
      this.busy = false;
      this.timer = null;
      this.onVisibility = () => {
        if (this.doc.hidden) this.pauseTimer();
        else if (this.running && !this.busy && this.timer === null) this.tick();
      };
    }

    start() {
      if (this.running) return;
      this.running = true;
      this.doc.addEventListener('visibilitychange', this.onVisibility);
      this.tick();
    }

    stop() {
      this.running = false;
      this.doc.removeEventListener('visibilitychange', this.onVisibility);
      this.pauseTimer();
    }

    pauseTimer() {
      if (this.timer !== null) this.clearTimer(this.timer);
      this.timer = null;
    }

    // Runs now unless a run is under way, and keeps the rhythm.
    async tick() {
      this.pauseTimer();
      if (!this.running || this.busy || this.doc.hidden) return;
      this.busy = true;
      try {
        await this.work();
      } catch (e) {
        // The work shows its own errors; the rhythm goes on.
      } finally {
        this.busy = false;
      }
      if (this.running && !this.doc.hidden && this.timer === null) {
        this.timer = this.setTimer(() => {
          this.timer = null;
          this.tick();
        }, this.intervalMs);
      }
    }
  }

  root.Kelda = root.Kelda || {};
  root.Kelda.Poller = Poller;
  if (typeof module !== 'undefined' && module.exports) module.exports = { Poller };
})(typeof window !== 'undefined' ? window : globalThis);
