/*
 * Builds the script that gives a page its window.__shell object, the page's end of the bridge.
 * Commands go out as JSON text through the WebKit message handler, and the answer comes back as a
 * promise. Events come in through _dispatch; those without a listener wait, up to 64 in total, for
 * the first listen call of their name. openChannel first obtains an id by command, then fetches
 * that id's stream and cuts it into messages: the bytes 01 03 00 00 00 announce three raw bytes,
 * so nothing is delivered until eight are buffered.
 */
#include "shim_script.hpp"

#include <nlohmann/json.hpp>

namespace tervalo::shell {
namespace {

// Captures what it needs before any page script runs, so a page that replaces JSON, fetch or
// Promise methods later does not change the bridge.
constexpr const char* shim_body = R"js(
  'use strict';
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

  // The channel stream: kind (1 byte), length (u32 little-endian), body; chunks split anywhere.
  // Kind 0 is the empty message that opens every stream.
  const readChannel = async (reader, onMessage) => {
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
    for (;;) {
      const { value, done } = await reader.read();
      if (done) return;
      if (value.length === 0) continue;
      chunks.push(value);
      buffered += value.length;
      while (buffered >= 5) {
        const kind = byteAt(0);
        const length = (byteAt(1) | (byteAt(2) << 8) | (byteAt(3) << 16)) + byteAt(4) * 0x1000000;
        if (buffered < 5 + length) break;
        take(5);
        const body = take(length);
        if (kind === 0) continue;
        try {
          onMessage(kind === 1 ? body : parse(decoder.decode(body)));
        } catch (e) { console.error(e); }
      }
    }
  };
  const openChannel = async (onMessage) => {
    const id = await call('__shell:channel_open', {});
    const response = await origFetch(`app://localhost/__ipc/channel/${id}`, { cache: 'no-store' });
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
)js";

}  // namespace

// Wraps the fixed body in a function called at once, so its helpers stay out of the page's global
// scope. The label comes first because the body reads it when it builds the shell object. Quotes
// and backslashes in the label are escaped by dump, which throws if the label is not valid UTF-8.
// Two details of the body matter when changing it: the top length byte is multiplied, not shifted,
// because a JavaScript shift by 24 can turn negative, and _dispatch must be defined before freeze,
// which forbids new properties.
std::string shim_script(const std::string& label) {
  // A JSON string with only ASCII in it is also a JavaScript string literal.
  return "(() => {\n  const label = " + nlohmann::json(label).dump(-1, ' ', true) + ";\n" + shim_body + "})();\n";
}

}  // namespace tervalo::shell
