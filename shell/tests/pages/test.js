// Each window's label names the case it runs; results go back through the bridge.
const report = (name, body = {}) => __shell.invoke('report', { name, body });

const violations = [];
document.addEventListener('securitypolicyviolation', (e) => violations.push(e.violatedDirective));

const fnv1a = (bytes) => {
  let h = 0x811c9dc5;
  for (let i = 0; i < bytes.length; i++) h = Math.imul(h ^ bytes[i], 0x01000193) >>> 0;
  return h;
};

const settle = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

const loadImage = (src) => new Promise((resolve) => {
  const img = new Image();
  img.onload = () => resolve('loaded');
  img.onerror = () => resolve('refused');
  img.src = src;
});

const cases = {
  async commands() {
    const result = await __shell.invoke('echo', { text: 'hola', n: 3, list: [1, 'dos', null] });
    const failure = await __shell.invoke('fail', { text: 'no se pudo: "ñ" \\ fin' }).then(() => null, (e) => e);
    const unknownShellOp = await __shell.invoke('__shell:nothing').then(() => null, (e) => e);
    await report('commands', { result, failure, failureType: typeof failure, unknownShellOp });
  },

  async numbers() {
    const r = await __shell.invoke('numbers', { int: 7, float: 7.5, big: '18446744073709551615', negative: -3 });
    await report('numbers', { r, intIsInteger: Number.isInteger(r.int), floatValue: r.float });
  },

  async events() {
    __shell.listen('ping', (payload) => report('ping', payload));
    const off = __shell.listen('ping', () => report('removed listener called'));
    off();
    await __shell.invoke('emit_to_me');
  },

  async early() {
    __shell.listen('early', (payload) => report('early', payload));
  },

  async channel() {
    const got = [];
    const id = await __shell.openChannel((m) => {
      if (m instanceof ArrayBuffer) {
        got.push({ kind: 'binary', length: m.byteLength, hash: fnv1a(new Uint8Array(m)) });
      } else if (m.type === 'end') {
        report('channel', got);
      } else {
        got.push({ kind: 'json', value: m });
      }
    });
    await __shell.invoke('channel_ready', { channel: id });
  },

  async reload() {
    if (sessionStorage.getItem('reloaded')) {
      await report('reloaded');
      return;
    }
    sessionStorage.setItem('reloaded', '1');
    const id = await __shell.openChannel(() => {});
    __shell.listen('reload', () => location.reload());
    await __shell.invoke('channel_ready', { channel: id });
  },

  async held() {
    const id = await __shell.openChannel(() => {});
    await __shell.invoke('channel_ready', { channel: id });
  },

  async refusals() {
    const { port } = await __shell.invoke('listener');
    const other = `http://127.0.0.1:${port}`;
    const result = { inlineRan: window.inlineRan === true };
    try { result.eval = String(eval('1 + 1')); } catch (e) { result.eval = e.name; }
    try { result.functionCtor = String(new Function('return 2')()); } catch (e) { result.functionCtor = e.name; }
    const injected = document.createElement('script');
    injected.textContent = 'window.injectedRan = true;';
    document.head.appendChild(injected);
    result.injectedRan = window.injectedRan === true;
    result.fetch = await fetch(`${other}/fetch`).then(() => 'fetched', () => 'refused');
    result.ownFileFetch = await fetch('/pixel.png').then(() => 'fetched', () => 'refused');
    result.windowOpen = window.open(`${other}/popup`) === null ? 'refused' : 'opened';
    await settle(100);
    result.violations = violations;
    await report('refusals', result);
    location.href = `${other}/navigate`;
    await settle(1000);
    await report('still here', { href: location.href });
  },

  async images() {
    const paths = ['/pixel.png', '/missing.png', '/pixel.png/', '/tervalo/pages/pixel.png', 'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAIAAACQd1PeAAAADElEQVR4nGP4/58BAAT/Af9kDBxcAAAAAElFTkSuQmCC'];
    const result = {};
    for (const p of paths) result[p] = await loadImage(p);
    await report('images', result);
  },

  async dialog() {
    const one = await __shell.dialog.open({ title: 'Elegir' });
    const many = await __shell.dialog.open({ multiple: true });
    const cancelled = await __shell.dialog.open({ directory: true });
    await report('dialog', { one, many, cancelled });
  },

  async closing() {
    await __shell.invoke('loaded');
    __shell.listen('close yourself', () => __shell.window.close());
  },
};

cases[__shell.label]?.();
