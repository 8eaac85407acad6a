// Reads the binary screen update of the viewer channel (little-endian).
const HEADER_BYTES = 23;
const TILE_HEADER_BYTES = 20;
const FRAME_KIND = 1;

export class FrameFormatError extends Error {}

// Returns {seq, display, width, height, keyframe, tiles: [{x, y, w, h, jpeg}]}; each jpeg is a view
// into the buffer, not a copy. Throws FrameFormatError for anything that is not one whole message.
export function parseFrameMessage(buffer) {
  const view = new DataView(buffer);
  if (view.byteLength < HEADER_BYTES) throw new FrameFormatError(`mensaje corto: ${view.byteLength} bytes`);
  const kind = view.getUint8(0);
  if (kind !== FRAME_KIND) throw new FrameFormatError(`tipo de mensaje ${kind}`);
  const seq = view.getBigUint64(1, true);
  if (seq > BigInt(Number.MAX_SAFE_INTEGER)) throw new FrameFormatError(`número de imagen ${seq} demasiado grande`);
  const count = view.getUint32(19, true);
  if (count > (view.byteLength - HEADER_BYTES) / TILE_HEADER_BYTES) {
    throw new FrameFormatError(`${count} recuadros no caben en ${view.byteLength} bytes`);
  }
  const tiles = [];
  let at = HEADER_BYTES;
  for (let i = 0; i < count; i += 1) {
    if (at + TILE_HEADER_BYTES > view.byteLength) throw new FrameFormatError(`recuadro ${i} incompleto`);
    const length = view.getUint32(at + 16, true);
    const start = at + TILE_HEADER_BYTES;
    if (length > view.byteLength - start) throw new FrameFormatError(`recuadro ${i} incompleto`);
    tiles.push({
      x: view.getUint32(at, true),
      y: view.getUint32(at + 4, true),
      w: view.getUint32(at + 8, true),
      h: view.getUint32(at + 12, true),
      jpeg: new Uint8Array(buffer, start, length),
    });
    at = start + length;
  }
  if (at !== view.byteLength) throw new FrameFormatError(`${view.byteLength - at} bytes de más`);
  return {
    seq: Number(seq),
    display: view.getUint8(9),
    width: view.getUint32(10, true),
    height: view.getUint32(14, true),
    keyframe: view.getUint8(18) !== 0,
    tiles,
  };
}
