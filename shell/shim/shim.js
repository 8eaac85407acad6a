// window.__shell for one window's page, run before any of the page's scripts: it captures what
// it needs first, so a page that replaces JSON, fetch or Promise methods later does not change the
// bridge. The shell runs it after channel_reader.js in one strict function that defines `label`
// (the window's) and `channelUrl` (where a channel's stream is fetched, its id appended).
const parse = JSON.parse, stringify = JSON.stringify, freeze = Object.freeze;
const handler = window.webkit.messageHandlers.tervalo_shell;
const post = handler.postMessage.bind(handler);
const origFetch = window.fetch.bind(window);
const decoder = new TextDecoder();
const call = (cmd, args) =>
  post(stringify({ cmd, args: args === undefined ? {} : args })).catch((e) => {
    throw (e && typeof e.message === 'string') ? e.message : String(e);
  });

const listeners = new Map();
// The shell may deliver before the page's module scripts have run: an event nobody has listened
// to yet waits for its first listener (a bounded few).
const early = [];
const listen = (event, fn) => {
  let set = listeners.get(event);
  if (!set) {
    set = new Set(); listeners.set(event, set);
    const waiting = early.filter((e) => e.name === event);
    if (waiting.length) {
      for (let i = early.length - 1; i >= 0; i--) if (early[i].name === event) early.splice(i, 1);
      queueMicrotask(() => { for (const e of waiting) dispatch(e.name, e.payloadText); });
    }
  }
  const entry = (payload) => fn(payload);
  set.add(entry);
  return () => { set.delete(entry); };
};
const dispatch = (name, payloadText) => {
  const set = listeners.get(name);
  if (!set) {
    if (early.length < 64) early.push({ name, payloadText });
    return;
  }
  const payload = parse(payloadText);
  for (const fn of [...set]) {
    try { fn(payload); } catch (e) { console.error(e); }
  }
};

// Kind 0 is the empty message that opens every stream.
const readChannel = async (reader, onMessage) => {
  const messages = channelReader((kind, body) => {
    if (kind === 0) return;
    try {
      onMessage(kind === 1 ? body : parse(decoder.decode(body)));
    } catch (e) { console.error(e); }
  });
  for (;;) {
    const { value, done } = await reader.read();
    if (done) return;
    messages.push(value);
  }
};
const openChannel = async (onMessage) => {
  const id = await call('__shell:channel_open', {});
  const response = await origFetch(channelUrl + id, { cache: 'no-store' });
  if (!response.ok || !response.body) throw 'channel unavailable';
  readChannel(response.body.getReader(), onMessage).catch(() => {});
  return id;
};

const shell = {
  label,
  invoke: (cmd, args = {}) => call(String(cmd), args),
  listen,
  openChannel,
  dialog: freeze({
    open: ({ directory = false, multiple = false, title = null } = {}) =>
      call('__shell:dialog_open', { directory: !!directory, multiple: !!multiple, title: title === null ? null : String(title) }),
  }),
  reveal: (path) => call('__shell:reveal', { path: String(path) }),
  window: freeze({
    close: () => call('__shell:window_close', {}),
    setFullscreen: (on) => call('__shell:window_set_fullscreen', { fullscreen: !!on }),
    isFullscreen: () => call('__shell:window_is_fullscreen', {}),
  }),
};
Object.defineProperty(shell, '_dispatch', { value: dispatch });
Object.defineProperty(window, '__shell', { value: freeze(shell), writable: false, configurable: false });
// The shell holds the page's events until then.
call('__shell:ready', {}).catch(() => {});
