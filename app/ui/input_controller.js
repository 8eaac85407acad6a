// Turns the viewer window's pointer, wheel and key input into remote input events.
import * as ev from "./input_events.js";
import { buttonName, MoveCoalescer } from "./pointer.js";
import { WheelAccumulator } from "./wheel.js";
import { hasCode, remoteCode, singleUnit } from "./keys.js";

export class InputController {
  // send(event): hands one JSON input event on; schedule(fn): runs fn at the next animation frame.
  constructor({ send, schedule, canInput = true, swapMetaCtrl = false }) {
    this.sendEvent = send;
    this.canInput = canInput;
    this.swapMetaCtrl = swapMetaCtrl;
    this.ended = false;
    this.pressed = new Set();
    this.wheelSum = new WheelAccumulator();
    this.moves = new MoveCoalescer((position) => this.send(ev.mouseMove(position)), schedule);
  }

  send(event) {
    if (this.ended || !this.canInput) return;
    this.sendEvent(event);
  }

  get active() {
    return !this.ended && this.canInput;
  }

  end() {
    this.ended = true;
    this.moves.drop();
    this.pressed.clear();
  }

  // position: a frame pixel, or null outside the image.
  pointerMove(position) {
    if (!this.active || position === null) return;
    this.moves.move(position);
  }

  // Returns whether the press was taken (its default action is then suppressed).
  pointerDown(domButton, position) {
    const button = buttonName(domButton);
    if (button === null || position === null) return false;
    if (!this.active) return true;
    this.moves.drop();
    this.send(ev.mouseMove(position));
    this.send(ev.mouseButton(button, true));
    this.pressed.add(domButton);
    return true;
  }

  // A release anywhere counts, but only for a button pressed on the image.
  pointerUp(domButton) {
    if (!this.pressed.delete(domButton)) return;
    this.moves.flush();
    this.send(ev.mouseButton(buttonName(domButton), false));
  }

  wheel(deltaX, deltaY, deltaMode) {
    if (!this.active) return;
    const steps = this.wheelSum.add(deltaX, deltaY, deltaMode);
    if (steps) this.send(ev.wheel(steps.dx, steps.dy));
  }

  // e: {code, key, repeat, isComposing} of a DOM key event.
  keyDown(e) {
    if (e.isComposing || e.repeat) return;
    const code = remoteCode(e.code, this.swapMetaCtrl);
    if (hasCode(code)) this.send(ev.key(code, true));
    else if (singleUnit(e.key)) this.send(ev.text(e.key));
  }

  keyUp(e) {
    const code = remoteCode(e.code, this.swapMetaCtrl);
    if (hasCode(code)) this.send(ev.key(code, false));
  }

  compositionEnd(data) {
    if (data) this.send(ev.text(data));
  }

  // The window lost the focus: nothing may stay held on the host.
  blur() {
    this.pressed.clear();
    this.send(ev.RELEASE_ALL);
  }

  secureAttention() {
    this.send(ev.SECURE_ATTENTION);
  }
}
