import { FrameChain } from "../frame_chain.js";
import { done, expectEqual, report } from "./harness.js";
import { frameMessage, solidJpeg } from "./fixtures.js";

function pixel(context, x, y) {
  const [r, g, b] = context.getImageData(x, y, 1, 1).data;
  return [r, g, b];
}

function near(a, b) {
  return a.every((v, i) => Math.abs(v - b[i]) <= 12);
}

function makeChain(overrides = {}) {
  const canvas = document.createElement("canvas");
  canvas.width = 16;
  canvas.height = 9;
  const context = canvas.getContext("2d", { alpha: false, willReadFrequently: true });
  const log = [];
  const chain = new FrameChain({
    canvas,
    context,
    ack: (seq) => log.push(`ack ${seq}`),
    requestKeyframe: () => log.push("keyframe"),
    onDrawn: (frame) => log.push(`drawn ${frame.seq}`),
    onError: () => log.push("error"),
    ...overrides,
  });
  return { canvas, context, chain, log };
}

const red = await solidJpeg(32, 32, "#ff0000");
const blue = await solidJpeg(32, 32, "#0000ff");
const green = await solidJpeg(64, 64, "#00ff00");

// The real decoder: two tiles side by side reach the canvas, then the frame is acknowledged.
{
  const { context, chain, log, canvas } = makeChain();
  await chain.push(frameMessage({ seq: 5, width: 64, height: 32, keyframe: true, tiles: [
    { x: 0, y: 0, w: 32, h: 32, bytes: red }, { x: 32, y: 0, w: 32, h: 32, bytes: blue }] }));
  await expectEqual("a keyframe of a new size: resized, drawn, acknowledged, no keyframe asked", log, ["ack 5", "drawn 5"]);
  await expectEqual("canvas takes the frame's size", [canvas.width, canvas.height], [64, 32]);
  await report("both tiles are drawn at their place", near(pixel(context, 10, 10), [255, 0, 0]) && near(pixel(context, 50, 20), [0, 0, 255]),
    `${pixel(context, 10, 10)} / ${pixel(context, 50, 20)}`);

  // An update of the same size keeps what it does not cover.
  await chain.push(frameMessage({ seq: 6, width: 64, height: 32, keyframe: false, tiles: [{ x: 32, y: 0, w: 32, h: 32, bytes: red }] }));
  await report("a same-size update draws over the old picture", near(pixel(context, 10, 10), [255, 0, 0]) && near(pixel(context, 50, 20), [255, 0, 0]));
  await expectEqual("a same-size non-key frame asks for no keyframe", log.slice(2), ["ack 6", "drawn 6"]);

  // A non-key frame of another size clears the canvas and asks for a keyframe.
  await chain.push(frameMessage({ seq: 7, width: 128, height: 64, keyframe: false, tiles: [{ x: 64, y: 0, w: 64, h: 64, bytes: green }] }));
  await expectEqual("a non-key frame that changes the size asks for a keyframe before its acknowledgement", log.slice(4), ["keyframe", "ack 7", "drawn 7"]);
  await report("the resize clears the canvas (black where no tile is)", near(pixel(context, 10, 10), [0, 0, 0]) && near(pixel(context, 100, 30), [0, 255, 0]),
    `${pixel(context, 10, 10)} / ${pixel(context, 100, 30)}`);
}

// A frame that cannot be decoded is skipped without acknowledgement; the next one is drawn.
{
  const { chain, log } = makeChain();
  const broken = new Uint8Array([0xff, 0xd8, 0x00, 0x01, 0x02]);
  chain.push(frameMessage({ seq: 1, width: 32, height: 32, tiles: [{ x: 0, y: 0, w: 32, h: 32, bytes: broken }] }));
  chain.push(new ArrayBuffer(5));
  await chain.push(frameMessage({ seq: 3, width: 32, height: 32, tiles: [{ x: 0, y: 0, w: 32, h: 32, bytes: red }] }));
  await expectEqual("a bad JPEG and a damaged message are skipped, not acknowledged; the chain goes on", log, ["error", "error", "ack 3", "drawn 3"]);
}

// Tiles decoded out of order are still drawn in tile order, and frames never overtake each other.
{
  const drawn = [];
  const delays = { 1: 60, 2: 5, 3: 30, 4: 0 };
  const decode = (bytes) => new Promise((resolve) => {
    const id = bytes[0];
    setTimeout(() => resolve({ id, close: () => drawn.push(`close ${id}`) }), delays[id]);
  });
  const context = { drawImage: (bitmap, x, y) => drawn.push(`draw ${bitmap.id} at ${x},${y}`) };
  const { chain, log } = makeChain({ decode, context, ack: (seq) => drawn.push(`ack ${seq}`) });
  const tile = (id, x) => ({ x, y: 0, w: 1, h: 1, bytes: new Uint8Array([id]) });
  chain.push(frameMessage({ seq: 10, width: 16, height: 9, tiles: [tile(1, 0), tile(2, 1), tile(3, 2)] }));
  await chain.push(frameMessage({ seq: 11, width: 16, height: 9, tiles: [tile(4, 3)] }));
  const order = [...drawn];
  await expectEqual("tiles drawn in tile order whatever their decode order, each bitmap released after its draw, the acknowledgement last", order, [
    "draw 1 at 0,0", "close 1", "draw 2 at 1,0", "close 2", "draw 3 at 2,0", "close 3", "ack 10", "draw 4 at 3,0", "close 4", "ack 11"]);
  await expectEqual("the later, faster frame waits for the earlier one", log, ["drawn 10", "drawn 11"]);
}

// When one tile fails, the bitmaps already decoded for that frame are released and nothing is drawn.
{
  const released = [];
  const decode = (bytes) => (bytes[0] === 0
    ? Promise.reject(new Error("mal"))
    : Promise.resolve({ close: () => released.push(bytes[0]) }));
  const context = { drawImage: () => released.push("drawn") };
  const { chain, log } = makeChain({ decode, context });
  await chain.push(frameMessage({ seq: 1, width: 16, height: 9, tiles: [
    { x: 0, y: 0, w: 1, h: 1, bytes: new Uint8Array([7]) }, { x: 0, y: 0, w: 1, h: 1, bytes: new Uint8Array([0]) }] }));
  await expectEqual("a frame with one bad tile draws nothing and releases the good bitmaps", { released, log }, { released: [7], log: ["error"] });
}

await done();
