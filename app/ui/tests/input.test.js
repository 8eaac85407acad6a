import { InputController } from "../input_controller.js";
import { buttonName, framePoint, MoveCoalescer } from "../pointer.js";
import { WheelAccumulator } from "../wheel.js";
import { belongsToPage, swapsMetaControl } from "../keys.js";
import { done, expectEqual, table } from "./harness.js";

const RECT = { left: 10, top: 20, width: 960, height: 540 };

await table("frame pixel under the pointer (1920×1080 shown at 960×540 from 10,20)", [
  { name: "offset 100.7, 50.2", at: [110.7, 70.2], expect: { x: 201, y: 100 } },
  { name: "top-left corner", at: [10, 20], expect: { x: 0, y: 0 } },
  { name: "last pixel", at: [969.9, 559.9], expect: { x: 1919, y: 1079 } },
  { name: "right edge is outside", at: [970, 300], expect: null },
  { name: "bottom edge is outside", at: [300, 560], expect: null },
  { name: "left of the image", at: [9.9, 300], expect: null },
  { name: "above the image", at: [300, 19.5], expect: null },
], (c) => framePoint(c.at[0], c.at[1], RECT, 1920, 1080));

await table("DOM buttons", [
  { name: "0 to 4", buttons: [0, 1, 2, 3, 4], expect: ["Left", "Middle", "Right", "Back", "Forward"] },
  { name: "others", buttons: [-1, 5, 1.5], expect: [null, null, null] },
], (c) => c.buttons.map(buttonName));

// A scheduler the test runs by hand, as the animation frames would.
function manualFrames() {
  const queue = [];
  return { schedule: (fn) => queue.push(fn), runFrame: () => queue.splice(0).forEach((fn) => fn()), get waiting() { return queue.length; } };
}

{
  const frames = manualFrames();
  const sent = [];
  const moves = new MoveCoalescer((p) => sent.push(p), frames.schedule);
  moves.move({ x: 1, y: 1 });
  moves.move({ x: 2, y: 2 });
  moves.move({ x: 3, y: 3 });
  const scheduled = frames.waiting;
  frames.runFrame();
  moves.move({ x: 4, y: 4 });
  frames.runFrame();
  frames.runFrame();
  await expectEqual("moves within one animation frame leave as one, the latest; one flush scheduled per frame",
    { scheduled, sent }, { scheduled: 1, sent: [{ x: 3, y: 3 }, { x: 4, y: 4 }] });
}

await table("wheel accumulation", [
  { name: "three 40-pixel events down: one step on the third, 20 kept", events: [[0, 40, 0], [0, 40, 0], [0, 40, 0]],
    expect: { steps: [null, null, { dx: 0, dy: 1 }], kept: [0, 20] } },
  { name: "1-line events add 33: the fourth sends a step and keeps 32", events: [[0, 1, 1], [0, 1, 1], [0, 1, 1], [0, 1, 1]],
    expect: { steps: [null, null, null, { dx: 0, dy: 1 }], kept: [0, 32] } },
  { name: "a page is 400 units: four steps at once", events: [[0, -1, 2]], expect: { steps: [{ dx: 0, dy: -4 }], kept: [0, 0] } },
  { name: "negative deltas truncate toward zero", events: [[-150, 0, 0]], expect: { steps: [{ dx: -1, dy: 0 }], kept: [-50, 0] } },
  { name: "both axes step together; the other axis keeps its remainder", events: [[30, 0, 0], [0, 120, 0]],
    expect: { steps: [null, { dx: 0, dy: 1 }], kept: [30, 20] } },
  { name: "fine trackpad deltas: 250 events of 2 pixels make 5 steps", events: Array(250).fill([0, 2, 0]),
    expect: { steps: [{ dx: 0, dy: 1 }, { dx: 0, dy: 1 }, { dx: 0, dy: 1 }, { dx: 0, dy: 1 }, { dx: 0, dy: 1 }], kept: [0, 0] } },
], (c) => {
  const wheel = new WheelAccumulator();
  const steps = c.events.map(([x, y, mode]) => wheel.add(x, y, mode));
  return { steps: c.events.length > 10 ? steps.filter(Boolean) : steps, kept: [wheel.x, wheel.y] };
});

function controller(options = {}) {
  const frames = manualFrames();
  const sent = [];
  const input = new InputController({ send: (e) => sent.push(e), schedule: frames.schedule, ...options });
  return { input, sent, frames };
}

await table("wheel events as the controller sends them", [
  { name: "three 40-pixel events down: one Wheel on the third", events: [[0, 40, 0], [0, 40, 0], [0, 40, 0]], expect: [{ Wheel: { dx: 0, dy: 1 } }] },
  { name: "a page up is one Wheel of four steps, not four events", events: [[0, -1, 2]], expect: [{ Wheel: { dx: 0, dy: -4 } }] },
  { name: "a diagonal line scroll moves both axes in one event", events: [[-4, 4, 1]], expect: [{ Wheel: { dx: -1, dy: 1 } }] },
  { name: "scrolling back takes from the remainder", events: [[0, 90, 0], [0, -80, 0], [0, 95, 0]], expect: [{ Wheel: { dx: 0, dy: 1 } }] },
  { name: "250 trackpad deltas of 2 pixels send five events", events: Array(250).fill([0, 2, 0]), expect: Array(5).fill({ Wheel: { dx: 0, dy: 1 } }) },
], (c) => {
  const { input, sent } = controller();
  for (const [x, y, mode] of c.events) input.wheel(x, y, mode);
  return sent;
});

const keyEvent = (code, key, extra = {}) => ({ code, key, repeat: false, isComposing: false, ...extra });

await table("keys", [
  { name: "a letter by its physical code", run: (i) => { i.keyDown(keyEvent("KeyA", "a")); i.keyUp(keyEvent("KeyA", "a")); },
    expect: [{ Key: { code: "KeyA", down: true } }, { Key: { code: "KeyA", down: false } }] },
  { name: "a held key gives one key-down (repeats dropped)", run: (i) => {
    i.keyDown(keyEvent("KeyB", "b")); i.keyDown(keyEvent("KeyB", "b", { repeat: true })); i.keyDown(keyEvent("KeyB", "b", { repeat: true }));
  }, expect: [{ Key: { code: "KeyB", down: true } }] },
  { name: "Unidentified with one UTF-16 unit types it as text", run: (i) => i.keyDown(keyEvent("Unidentified", "ñ")),
    expect: [{ Text: { text: "ñ" } }] },
  { name: "an empty code with one unit types it", run: (i) => i.keyDown(keyEvent("", "€")), expect: [{ Text: { text: "€" } }] },
  { name: "Unidentified with a character outside the BMP sends nothing", run: (i) => i.keyDown(keyEvent("Unidentified", "😀")), expect: [] },
  { name: "Unidentified with a named key sends nothing", run: (i) => i.keyDown(keyEvent("Unidentified", "Dead")), expect: [] },
  { name: "key-up of Unidentified sends nothing", run: (i) => i.keyUp(keyEvent("Unidentified", "ñ")), expect: [] },
  { name: "keys during composition are dropped; the composed text is sent", run: (i) => {
    i.keyDown(keyEvent("KeyE", "e", { isComposing: true })); i.compositionEnd("é"); i.compositionEnd("");
  }, expect: [{ Text: { text: "é" } }] },
  { name: "Windows to Windows: Meta and Control stay", run: (i) => { i.keyDown(keyEvent("MetaLeft", "Meta")); i.keyDown(keyEvent("ControlRight", "Control")); },
    expect: [{ Key: { code: "MetaLeft", down: true } }, { Key: { code: "ControlRight", down: true } }] },
], (c) => {
  const { input, sent } = controller({ swapMetaCtrl: swapsMetaControl("Windows", "Windows") });
  c.run(input);
  return sent;
});

await table("the Meta/Control rule", [
  { name: "macOS viewer, Windows host: left Command is ControlLeft", os: ["macOS", "Windows"], code: "MetaLeft", expect: "ControlLeft" },
  { name: "macOS viewer, Windows host: right Control is MetaRight", os: ["macOS", "Windows"], code: "ControlRight", expect: "MetaRight" },
  { name: "Windows viewer, macOS host: left Control is MetaLeft", os: ["Windows", "macOS"], code: "ControlLeft", expect: "MetaLeft" },
  { name: "macOS to macOS: no swap", os: ["macOS", "macOS"], code: "MetaLeft", expect: "MetaLeft" },
  { name: "Windows to Linux: no swap", os: ["Windows", "Linux"], code: "ControlLeft", expect: "ControlLeft" },
  { name: "other keys never change", os: ["macOS", "Windows"], code: "AltLeft", expect: "AltLeft" },
], (c) => {
  const { input, sent } = controller({ swapMetaCtrl: swapsMetaControl(...c.os) });
  input.keyDown(keyEvent(c.code, ""));
  input.keyUp(keyEvent(c.code, ""));
  return sent[0].Key.code === sent[1].Key.code ? sent[0].Key.code : sent;
});

const at = (x, y) => ({ x, y });

await table("pointer and buttons", [
  { name: "a press drops the pending move and sends its own position first", run: (i, f) => {
    i.pointerMove(at(5, 5)); i.pointerDown(0, at(7, 8)); f.runFrame();
  }, expect: [{ MouseMove: { x: 7, y: 8 } }, { MouseButton: { button: "Left", down: true } }] },
  { name: "a release sends the pending move first, then the button up", run: (i) => {
    i.pointerDown(2, at(1, 1)); i.pointerMove(at(9, 9)); i.pointerUp(2);
  }, expect: [{ MouseMove: { x: 1, y: 1 } }, { MouseButton: { button: "Right", down: true } }, { MouseMove: { x: 9, y: 9 } }, { MouseButton: { button: "Right", down: false } }] },
  { name: "a press outside the image sends nothing and is not taken", run: (i) => { if (i.pointerDown(0, null)) throw new Error("taken"); i.pointerUp(0); }, expect: [] },
  { name: "a release of a button pressed elsewhere sends nothing", run: (i) => i.pointerUp(1), expect: [] },
  { name: "a release over the toolbar still releases a button pressed on the image", run: (i) => { i.pointerDown(1, at(3, 4)); i.pointerUp(1); i.pointerUp(1); },
    expect: [{ MouseMove: { x: 3, y: 4 } }, { MouseButton: { button: "Middle", down: true } }, { MouseButton: { button: "Middle", down: false } }] },
  { name: "blur forgets held buttons and sends ReleaseAll", run: (i) => { i.pointerDown(4, at(0, 0)); i.blur(); i.pointerUp(4); },
    expect: [{ MouseMove: { x: 0, y: 0 } }, { MouseButton: { button: "Forward", down: true } }, "ReleaseAll"] },
  { name: "moves outside the image are not sent", run: (i, f) => { i.pointerMove(null); f.runFrame(); }, expect: [] },
  { name: "Ctrl+Alt+Del", run: (i) => i.secureAttention(), expect: ["SecureAttention"] },
], (c) => {
  const { input, sent, frames } = controller();
  c.run(input, frames);
  return sent;
});

await table("nothing leaves once the session ended or without input permission", [
  { name: "view only", options: { canInput: false }, end: false },
  { name: "ended", options: {}, end: true },
].map((c) => ({ ...c, expect: { sent: [], taken: true } })), (c) => {
  const { input, sent, frames } = controller(c.options);
  if (c.end) input.end();
  input.pointerMove(at(1, 1));
  const taken = input.pointerDown(0, at(1, 1));
  input.pointerUp(0);
  input.wheel(0, 500, 0);
  input.keyDown(keyEvent("KeyA", "a"));
  input.keyUp(keyEvent("KeyA", "a"));
  input.compositionEnd("x");
  input.blur();
  input.secureAttention();
  frames.runFrame();
  return { sent, taken };
});

{
  const { input, sent, frames } = controller();
  input.pointerMove(at(4, 4));
  input.end();
  frames.runFrame();
  await expectEqual("a move pending when the session ends is not sent", sent, []);
}

await table("keys aimed at the page's own controls are not captured", [
  { name: "text field", tag: "INPUT", expect: true },
  { name: "selector", tag: "SELECT", expect: true },
  { name: "text area", tag: "TEXTAREA", expect: true },
  { name: "button", tag: "BUTTON", expect: true },
  { name: "the screen area", tag: "DIV", expect: false },
  { name: "the canvas", tag: "CANVAS", expect: false },
], (c) => belongsToPage(document.createElement(c.tag)));

await done();
