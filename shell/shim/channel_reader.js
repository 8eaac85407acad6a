// The channel stream: kind (1 byte), length (u32 little-endian), body; chunks split anywhere.
// push(chunk) hands each message the chunks so far complete to onMessage(kind, body), in order,
// the body an ArrayBuffer of exactly its bytes; pending() is how many bytes of an unfinished
// message it holds.
const channelReader = (onMessage) => {
  const chunks = [];
  let head = 0, buffered = 0;
  const byteAt = (i) => {
    let k = 0, at = head + i;
    while (at >= chunks[k].length) { at -= chunks[k].length; k++; }
    return chunks[k][at];
  };
  const take = (n) => {
    if (n === 0) return new ArrayBuffer(0);
    const first = chunks[0];
    if (head + n <= first.length) {
      const whole = head === 0 && n === first.length && first.byteOffset === 0 && first.byteLength === first.buffer.byteLength;
      const out = whole ? first.buffer : first.buffer.slice(first.byteOffset + head, first.byteOffset + head + n);
      head += n;
      if (head === first.length) { chunks.shift(); head = 0; }
      buffered -= n;
      return out;
    }
    const out = new Uint8Array(n);
    let filled = 0;
    while (filled < n) {
      const c = chunks[0];
      const part = Math.min(c.length - head, n - filled);
      out.set(c.subarray(head, head + part), filled);
      filled += part; head += part;
      if (head === c.length) { chunks.shift(); head = 0; }
    }
    buffered -= n;
    return out.buffer;
  };
  const push = (chunk) => {
    if (chunk.length === 0) return;
    chunks.push(chunk);
    buffered += chunk.length;
    while (buffered >= 5) {
      const kind = byteAt(0);
      const length = (byteAt(1) | (byteAt(2) << 8) | (byteAt(3) << 16)) + byteAt(4) * 0x1000000;
      if (buffered < 5 + length) return;
      take(5);
      onMessage(kind, take(length));
    }
  };
  return { push, pending: () => buffered };
};
