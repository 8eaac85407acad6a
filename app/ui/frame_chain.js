// Draws screen updates strictly in arrival order: the tiles of one frame are decoded together,
// drawn in tile order, and the frame is acknowledged only once it is on the canvas.
import { parseFrameMessage } from "./frame_message.js";

// A tile comes in as a data URL, decoded in the page's own process. A Blob per tile (for
// createImageBitmap) is registered with WebKit's network process, which keeps part of every one
// for as long as the page lives: the viewer grew by megabytes a minute while it streamed.
const JPEG_URL = "data:image/jpeg;base64,";

function base64(bytes) {
  let text = "";
  for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
  return btoa(text);
}

export async function decodeJpeg(bytes) {
  const image = new Image();
  image.src = JPEG_URL + base64(bytes);
  await image.decode();
  return image;
}

export class FrameChain {
  // canvas: width/height and a 2D context; decode(bytes) → Promise of a bitmap; ack(seq);
  // requestKeyframe(); onDrawn(frame); onError(error) for a frame that was skipped.
  constructor({ canvas, context, decode = decodeJpeg, ack, requestKeyframe, onDrawn = () => {}, onError }) {
    this.canvas = canvas;
    this.context = context;
    this.decode = decode;
    this.ack = ack;
    this.requestKeyframe = requestKeyframe;
    this.onDrawn = onDrawn;
    this.onError = onError;
    this.tail = Promise.resolve();
  }

  // Resolves when this frame has been drawn or skipped.
  push(buffer) {
    this.tail = this.tail.then(() => this.draw(buffer)).catch((error) => this.onError(error));
    return this.tail;
  }

  async draw(buffer) {
    const frame = parseFrameMessage(buffer);
    const bitmaps = await decodeAll(frame.tiles.map((tile) => this.decode(tile.jpeg)));
    if (this.canvas.width !== frame.width || this.canvas.height !== frame.height) {
      this.canvas.width = frame.width;
      this.canvas.height = frame.height;
      if (!frame.keyframe) this.requestKeyframe();
    }
    frame.tiles.forEach((tile, i) => {
      this.context.drawImage(bitmaps[i], tile.x, tile.y);
      release(bitmaps[i]);
    });
    this.ack(frame.seq);
    this.onDrawn(frame);
  }
}

// All bitmaps, or the first failure once every decode has settled (the others released).
async function decodeAll(decodes) {
  const settled = await Promise.allSettled(decodes);
  const failed = settled.find((s) => s.status === "rejected");
  if (!failed) return settled.map((s) => s.value);
  for (const s of settled) if (s.status === "fulfilled") release(s.value);
  throw failed.reason;
}

// A bitmap is closed; an image lets go of its picture at once rather than at the next collection.
function release(picture) {
  if (typeof picture?.close === "function") picture.close();
  else picture?.removeAttribute?.("src");
}
