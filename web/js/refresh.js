// The 10-second auto refresh. One timer at a time, restarted after every load,
// and held while a confirmation is open.

export class AutoRefresh {
  constructor(intervalMs, tick) {
    this.intervalMs = intervalMs;
    this.tick = tick;
    this.enabled = true;
    this.active = false;
    this.paused = false;
    this.timer = 0;
  }

  setEnabled(enabled) {
    this.enabled = enabled;
    this.schedule();
  }

  // The page shows a table to refresh.
  start() {
    this.active = true;
    this.paused = false;
    this.schedule();
  }

  stop() {
    this.active = false;
    this.clear();
  }

  pause() {
    this.paused = true;
    this.clear();
  }

  resume() {
    this.paused = false;
    this.schedule();
  }

  clear() {
    if (this.timer) clearTimeout(this.timer);
    this.timer = 0;
  }

  schedule() {
    this.clear();
    if (!this.enabled || !this.active || this.paused) return;
    this.timer = setTimeout(() => {
      this.timer = 0;
      this.tick();
    }, this.intervalMs);
  }
}
