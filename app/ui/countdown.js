// A seconds countdown: the first tick runs at once, one more every second; every tick shows the
// count, and the tick that finds nothing left ends it.
export class Countdown {
  constructor({ onTick, onEnd, timers = globalThis }) {
    this.onTick = onTick;
    this.onEnd = onEnd;
    this.timers = timers;
    this.handle = null;
    this.left = 0;
  }

  start(seconds) {
    this.stop();
    this.left = seconds;
    this.handle = this.timers.setInterval(() => this.tick(), 1000);
    this.tick();
  }

  tick() {
    this.onTick(this.left);
    if (this.left <= 0) {
      this.stop();
      this.onEnd();
      return;
    }
    this.left -= 1;
  }

  stop() {
    if (this.handle !== null) this.timers.clearInterval(this.handle);
    this.handle = null;
  }

  get running() {
    return this.handle !== null;
  }
}
