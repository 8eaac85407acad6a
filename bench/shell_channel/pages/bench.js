// Touches every message as a viewer would look at its header; acknowledges pings, and every
// binary message while the back end measures latency.
let ackEach = false;
let received = 0;
const id = await __shell.openChannel((m) => {
  if (m instanceof ArrayBuffer) {
    received += new Uint8Array(m, 0, 1)[0] + 1;
    if (ackEach) __shell.invoke('ack');
  } else if (m.type === 'mode') {
    ackEach = m.ackEach;
  } else if (m.type === 'ping') {
    __shell.invoke('ack');
  }
});
await __shell.invoke('ready', { channel: id });
