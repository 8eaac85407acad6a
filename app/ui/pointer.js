// Pointer positions in frame pixels, the button names and the move coalescing.
const BUTTONS = ["Left", "Middle", "Right", "Back", "Forward"];

// The remote button of a DOM button number, or null.
export function buttonName(domButton) {
  return Number.isInteger(domButton) && domButton >= 0 && domButton < BUTTONS.length ? BUTTONS[domButton] : null;
}

// The frame pixel under a client point, or null outside the image.
// rect: the canvas's on-screen rectangle; width, height: the canvas size in frame pixels.
export function framePoint(clientX, clientY, rect, width, height) {
  if (!(rect.width > 0 && rect.height > 0)) return null;
  const x = Math.floor(((clientX - rect.left) * width) / rect.width);
  const y = Math.floor(((clientY - rect.top) * height) / rect.height);
  if (x < 0 || y < 0 || x >= width || y >= height) return null;
  return { x, y };
}

// Keeps only the latest move and hands it on once per scheduled flush (one animation frame).
export class MoveCoalescer {
  constructor(send, schedule = (fn) => requestAnimationFrame(fn)) {
    this.send = send;
    this.schedule = schedule;
    this.pending = null;
    this.scheduled = false;
  }

  move(position) {
    this.pending = position;
    if (this.scheduled) return;
    this.scheduled = true;
    this.schedule(() => {
      this.scheduled = false;
      this.flush();
    });
  }

  // Sends the pending move now, if there is one.
  flush() {
    if (this.pending === null) return;
    const position = this.pending;
    this.pending = null;
    this.send(position);
  }

  drop() {
    this.pending = null;
  }
}
