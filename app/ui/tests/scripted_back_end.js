// One of the real pages (index.html, viewer.html) in a frame of the test page, its shell played by
// the test: commands are recorded and answered from a table, events and channel messages are sent
// as the back end sends them, and clicks arrive as real pointer input through the X server.
const shell = window.__shell;
const pages = new URL("../", import.meta.url);

// The page's markup with every file it names made absolute, and the scripted shell installed
// before any of its scripts runs (the frame's document is written, so it has the test page's address).
async function markupOf(file) {
  const text = await shell.invoke("test_page_markup", { file });
  const absolute = text.replace(/\b(href|src)="([^"#:]+)"/g, (_, attribute, path) => `${attribute}="${new URL(path, pages)}"`);
  const install = `<script src="${new URL("tests/install_peer_shell.js", pages)}"></script>`;
  return absolute.replace("<head>", `<head>\n${install}`);
}

export class ScriptedBackEnd {
  constructor({ label, answers }) {
    this.answers = answers;
    this.calls = [];
    this.listeners = new Map();
    this.channelListener = null;
    this.closed = false;
    this.shell = {
      label,
      invoke: (cmd, args = {}) => this.invoke(cmd, args),
      listen: (event, fn) => {
        if (!this.listeners.has(event)) this.listeners.set(event, []);
        this.listeners.get(event).push(fn);
        return () => {};
      },
      openChannel: async (onMessage) => {
        this.channelListener = onMessage;
        return 1;
      },
      dialog: { open: async () => null },
      reveal: async () => {},
      window: {
        close: async () => { this.closed = true; },
        setFullscreen: async () => {},
        isFullscreen: async () => false,
      },
    };
  }

  async invoke(cmd, args) {
    this.calls.push({ cmd, args: structuredClone(args) });
    const answer = Object.hasOwn(this.answers, cmd) ? this.answers[cmd] : null;
    return structuredClone(typeof answer === "function" ? await answer(args) : answer);
  }

  // The commands of that name the page called, their arguments in order.
  callsOf(cmd) {
    return this.calls.filter((c) => c.cmd === cmd).map((c) => c.args);
  }

  emit(event, payload) {
    for (const fn of this.listeners.get(event) ?? []) fn(structuredClone(payload));
  }

  send(message) {
    this.channelListener(message instanceof ArrayBuffer ? message : structuredClone(message));
  }
}

// Opens `file` in a frame of `width` × `height` with the back end; resolves once `ready(document)`.
export async function openPage(file, backEnd, { width = 900, height = 640, ready }) {
  const frame = document.createElement("iframe");
  frame.style.cssText = `position: fixed; left: 0; top: 0; width: ${width}px; height: ${height}px; border: 0; z-index: 1`;
  window.scriptedShell = backEnd.shell;
  const markup = await markupOf(file);
  document.body.prepend(frame);
  const doc = frame.contentDocument;
  doc.open();
  doc.write(markup);
  doc.close();
  await until(() => ready(doc), `${file} ready`);
  return { frame, doc, win: frame.contentWindow, close: () => frame.remove() };
}

export function pause(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

export async function until(condition, what, limit = 10000) {
  const end = performance.now() + limit;
  while (!condition()) {
    if (performance.now() > end) throw new Error(`timed out waiting for ${what}`);
    await pause(20);
  }
}

// A real click (pointer moved there, button 1 pressed and released) at the centre of the element,
// through the X server as a person's click comes.
export async function click(page, element) {
  const box = element.getBoundingClientRect();
  const outer = page.frame.getBoundingClientRect();
  const x = Math.round(outer.left + box.left + box.width / 2);
  const y = Math.round(outer.top + box.top + box.height / 2);
  await shell.invoke("test_click", { x, y });
  await pause(150);  // the press and release reach the page
}
