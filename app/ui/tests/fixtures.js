// Builds viewer channel frame messages for the tests.
export function frameMessage({ seq = 1, display = 0, width, height, keyframe = true, tiles = [], kind = 1 }) {
  const total = 23 + tiles.reduce((sum, t) => sum + 20 + t.bytes.length, 0);
  const buffer = new ArrayBuffer(total);
  const view = new DataView(buffer);
  view.setUint8(0, kind);
  view.setBigUint64(1, BigInt(seq), true);
  view.setUint8(9, display);
  view.setUint32(10, width, true);
  view.setUint32(14, height, true);
  view.setUint8(18, keyframe ? 1 : 0);
  view.setUint32(19, tiles.length, true);
  let at = 23;
  for (const t of tiles) {
    view.setUint32(at, t.x, true);
    view.setUint32(at + 4, t.y, true);
    view.setUint32(at + 8, t.w, true);
    view.setUint32(at + 12, t.h, true);
    view.setUint32(at + 16, t.bytes.length, true);
    new Uint8Array(buffer, at + 20).set(t.bytes);
    at += 20 + t.bytes.length;
  }
  return buffer;
}

// A JPEG of one colour made by the engine itself.
export async function solidJpeg(w, h, color) {
  const canvas = new OffscreenCanvas(w, h);
  const g = canvas.getContext("2d");
  g.fillStyle = color;
  g.fillRect(0, 0, w, h);
  const blob = await canvas.convertToBlob({ type: "image/jpeg", quality: 0.95 });
  return new Uint8Array(await blob.arrayBuffer());
}

