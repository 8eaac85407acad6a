import { FrameFormatError, parseFrameMessage } from "../frame_message.js";
import { done, expectEqual, report, table } from "./harness.js";
import { frameMessage } from "./fixtures.js";

const HEADER_5043 = [
  0x01, 0x01, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x80, 0x07, 0, 0, 0x38, 0x04, 0, 0, 0x01, 0x01, 0, 0, 0,
  0, 0, 0, 0, 0, 0, 0, 0, 0x80, 0x07, 0, 0, 0x38, 0x04, 0, 0, 0x88, 0x13, 0, 0,
];

function exampleMessage() {
  const bytes = new Uint8Array(5043);
  bytes.set(HEADER_5043);
  for (let i = 0; i < 5000; i += 1) bytes[43 + i] = i & 0xff;
  return bytes.buffer;
}

function summary(frame) {
  return {
    seq: frame.seq, display: frame.display, width: frame.width, height: frame.height, keyframe: frame.keyframe,
    tiles: frame.tiles.map((t) => ({ x: t.x, y: t.y, w: t.w, h: t.h, length: t.jpeg.length, first: t.jpeg[0], last: t.jpeg[t.jpeg.length - 1] })),
  };
}

const bytes = (n, fill) => new Uint8Array(n).fill(fill);

await (async () => {
  const frame = parseFrameMessage(exampleMessage());
  await expectEqual("the 5043-byte example", summary(frame), {
    seq: 1, display: 0, width: 1920, height: 1080, keyframe: true,
    tiles: [{ x: 0, y: 0, w: 1920, h: 1080, length: 5000, first: 0, last: 4999 & 0xff }],
  });
  await report("the tile's JPEG is a view into the message, not a copy",
    frame.tiles[0].jpeg.byteOffset === 43 && frame.tiles[0].jpeg.buffer.byteLength === 5043);
})();

await table("well-formed messages", [
  {
    name: "two tiles keep their order, a non-key frame, display 2",
    message: frameMessage({ seq: 77, display: 2, width: 800, height: 600, keyframe: false, tiles: [
      { x: 64, y: 0, w: 64, h: 64, bytes: bytes(3, 9) }, { x: 0, y: 128, w: 32, h: 16, bytes: bytes(1, 4) }] }),
    expect: { seq: 77, display: 2, width: 800, height: 600, keyframe: false, tiles: [
      { x: 64, y: 0, w: 64, h: 64, length: 3, first: 9, last: 9 }, { x: 0, y: 128, w: 32, h: 16, length: 1, first: 4, last: 4 }] },
  },
  {
    name: "no tiles",
    message: frameMessage({ seq: 2, width: 16, height: 9 }),
    expect: { seq: 2, display: 0, width: 16, height: 9, keyframe: true, tiles: [] },
  },
  {
    name: "a tile of zero JPEG bytes",
    message: frameMessage({ seq: 3, width: 16, height: 9, tiles: [{ x: 1, y: 2, w: 3, h: 4, bytes: bytes(0, 0) }] }),
    expect: { seq: 3, display: 0, width: 16, height: 9, keyframe: true, tiles: [{ x: 1, y: 2, w: 3, h: 4, length: 0 }] },
  },
  {
    name: "the largest seq a page number holds exactly",
    message: frameMessage({ seq: Number.MAX_SAFE_INTEGER, width: 1, height: 1 }),
    expect: { seq: Number.MAX_SAFE_INTEGER, display: 0, width: 1, height: 1, keyframe: true, tiles: [] },
  },
], (c) => summary(parseFrameMessage(c.message)));

function withCount(buffer, count) {
  new DataView(buffer).setUint32(19, count, true);
  return buffer;
}

function rejects(buffer) {
  try {
    parseFrameMessage(buffer);
    return "parsed";
  } catch (error) {
    return error instanceof FrameFormatError ? "refused" : `threw ${error}`;
  }
}

const oneTile = () => frameMessage({ width: 8, height: 8, tiles: [{ x: 0, y: 0, w: 8, h: 8, bytes: bytes(10, 1) }] });

await table("damaged messages are refused, never read past their end", [
  { name: "shorter than the header", message: new ArrayBuffer(22), expect: "refused" },
  { name: "empty", message: new ArrayBuffer(0), expect: "refused" },
  { name: "another message kind", message: frameMessage({ kind: 2, width: 1, height: 1 }), expect: "refused" },
  { name: "seq beyond 2^53 - 1", message: frameMessage({ seq: 2 ** 53, width: 1, height: 1 }), expect: "refused" },
  { name: "a tile count of 2^32 - 1 in a short message", message: withCount(frameMessage({ width: 1, height: 1 }), 0xffffffff), expect: "refused" },
  { name: "one tile more than present", message: withCount(oneTile(), 2), expect: "refused" },
  { name: "the JPEG cut short", message: oneTile().slice(0, 23 + 20 + 9), expect: "refused" },
  { name: "a tile header cut short", message: oneTile().slice(0, 23 + 12), expect: "refused" },
  { name: "a JPEG length beyond the message", message: (() => { const b = oneTile(); new DataView(b).setUint32(23 + 16, 0xfffffff0, true); return b; })(), expect: "refused" },
  { name: "bytes after the last tile", message: (() => { const b = new Uint8Array(oneTile().byteLength + 1); b.set(new Uint8Array(oneTile())); return b.buffer; })(), expect: "refused" },
], (c) => rejects(c.message));

await done();
