// The shim's channel reader on its own: one stream of messages cut into chunks in many ways; every
// way must give the same messages, each body exactly its bytes. Reported as "reader": one row per
// case, {name, ok, got} where it failed.
/* global channelReader */

const message = (kind, length, seed = length) => {
  const body = new Uint8Array(length);
  for (let i = 0; i < length; i++) body[i] = (seed + i * 7 + (i >> 8)) & 0xff;
  return { kind, body };
};
const stream = (messages) => {
  const size = messages.reduce((n, m) => n + 5 + m.body.length, 0);
  const bytes = new Uint8Array(size);
  let at = 0;
  for (const { kind, body } of messages) {
    bytes[at] = kind;
    new DataView(bytes.buffer).setUint32(at + 1, body.length, true);
    bytes.set(body, at + 5);
    at += 5 + body.length;
  }
  return bytes;
};
// Cuts the bytes at these offsets (each a view into one buffer, as a stream's chunks are).
const cut = (bytes, offsets) => {
  const chunks = [];
  let from = 0;
  for (const to of [...offsets, bytes.length]) {
    chunks.push(bytes.subarray(from, to));
    from = to;
  }
  return chunks;
};
const summary = (kind, body) => {
  const bytes = new Uint8Array(body);
  let h = 0x811c9dc5;
  for (let i = 0; i < bytes.length; i++) h = Math.imul(h ^ bytes[i], 0x01000193) >>> 0;
  return `${kind}:${body.byteLength}:${h}:${body instanceof ArrayBuffer}`;
};

const small = [message(0, 0), message(1, 3), message(2, 17), message(1, 0), message(1, 300), message(2, 1)];
const smallBytes = stream(small);
const ends = small.reduce((list, m) => [...list, (list.at(-1) ?? 0) + 5 + m.body.length], []).slice(0, -1);
const every = (n) => Array.from({ length: Math.ceil(smallBytes.length / n) - 1 }, (_, i) => (i + 1) * n);
const large = [message(1, 0x1000003, 9), message(2, 4)];  // the length's high byte set

const cases = [
  { name: 'the whole stream in one chunk', messages: small, chunks: [smallBytes] },
  { name: 'a byte a chunk', messages: small, chunks: cut(smallBytes, every(1)) },
  { name: 'two bytes a chunk', messages: small, chunks: cut(smallBytes, every(2)) },
  { name: 'seven bytes a chunk', messages: small, chunks: cut(smallBytes, every(7)) },
  { name: 'at each message\'s end', messages: small, chunks: cut(smallBytes, ends) },
  { name: 'inside every header', messages: small, chunks: cut(smallBytes, [1, ...ends.map((e) => e + 3)]) },
  { name: 'just after every header', messages: small, chunks: cut(smallBytes, ends.map((e) => e + 5)) },
  { name: 'one message over three chunks, the next begun in the third', messages: small,
    chunks: cut(smallBytes, [ends[3] + 40, ends[3] + 200]) },
  { name: 'empty chunks between', messages: small,
    chunks: cut(smallBytes, [0, 8, 8, 8, ends[2], ends[2], smallBytes.length]) },
  { name: 'the stream ends inside a message: nothing of it is given', messages: small.slice(0, 4),
    chunks: [smallBytes.subarray(0, ends[4] - 1)], pending: ends[4] - 1 - ends[3] },
  { name: 'a body of more than 16 MiB in chunks of 1 MiB and a few bytes', messages: large,
    chunks: (() => { const b = stream(large); return cut(b, Array.from({ length: 16 }, (_, i) => (i + 1) * 1048579)); })() },
];

const rows = [];
for (const c of cases) {
  const got = [];
  const reader = channelReader((kind, body) => got.push(summary(kind, body)));
  for (const chunk of c.chunks) reader.push(chunk);
  const expected = c.messages.map((m) => summary(m.kind, m.body.buffer));
  const ok = JSON.stringify(got) === JSON.stringify(expected) && reader.pending() === (c.pending ?? 0);
  rows.push(ok ? { name: c.name, ok } : { name: c.name, ok, got, expected, pending: reader.pending() });
}
__shell.invoke('report', { name: 'reader', body: rows });
