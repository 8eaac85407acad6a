// Wheel deltas in pixel units summed into steps of 100; the remainder carries over.
const STEP = 100;
const UNIT_FACTOR = [1, 33, 400]; // DOM delta modes: pixels, lines, pages

export class WheelAccumulator {
  constructor() {
    this.x = 0;
    this.y = 0;
  }

  // The whole steps {dx, dy} this event completes, or null.
  add(deltaX, deltaY, deltaMode = 0) {
    const factor = UNIT_FACTOR[deltaMode] ?? 1;
    this.x += deltaX * factor;
    this.y += deltaY * factor;
    const dx = Math.trunc(this.x / STEP);
    const dy = Math.trunc(this.y / STEP);
    if (dx === 0 && dy === 0) return null;
    this.x -= dx * STEP;
    this.y -= dy * STEP;
    return { dx, dy };
  }
}
