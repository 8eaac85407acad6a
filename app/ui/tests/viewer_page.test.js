// The viewer window's real page, its back end played by the test as a hostile host would make it
// speak: what a person sees there and what their clicks send back.
import { done, table } from "./harness.js";
import { click, openPage, pause, ScriptedBackEnd, until } from "./scripted_back_end.js";

function viewerInfo({ hostname = "remoto", os = "Linux", displays = ["Pantalla 1", "Pantalla 2"], name = hostname } = {}) {
  return {
    host: {
      hostname,
      os,
      displays: displays.map((d, index) => ({ index, name: d, x: 0, y: 0, width: 1920, height: 1080, scale: 1, primary: index === 0 })),
      current_display: 0,
      permissions: { input: true, clipboard: true, files: true },
    },
    sas: "482 113",
    target: 731004522,
    target_formatted: "731 004 522",
    name,
    local_os: "Linux",
    download_dir: "/tmp/descargas",
    quality: "equilibrada",
  };
}

export async function viewerPage(info = viewerInfo(), answers = {}) {
  let req = 0;
  const backEnd = new ScriptedBackEnd({
    label: "viewer-1",
    answers: { viewer_info: info, viewer_list_dir: () => ++req, viewer_chat: null, ...answers },
  });
  const page = await openPage("viewer.html", backEnd, { ready: () => backEnd.callsOf("viewer_attach").length > 0 });
  return { backEnd, page, $: (id) => page.doc.getElementById(id) };
}

// The rectangles of the first and last character of the last place `text` is shown under `root`.
function shownAt(root, text) {
  const walker = root.ownerDocument.createTreeWalker(root, NodeFilter.SHOW_TEXT);
  let found = null;
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    const at = node.data.lastIndexOf(text);
    if (at >= 0) found = { node, at };
  }
  if (!found) return null;
  const range = root.ownerDocument.createRange();
  const rectOf = (i) => {
    range.setStart(found.node, i);
    range.setEnd(found.node, i + 1);
    return range.getBoundingClientRect();
  };
  return { first: rectOf(found.at), last: rectOf(found.at + text.length - 1) };
}

// Whether a person reads `text` in `root`, whole, inside what its box shows, left to right.
function readable(root, text) {
  const place = shownAt(root, text);
  if (!place) return false;
  const box = root.getBoundingClientRect();
  const inside = (r) => r.width > 0 && r.left >= box.left && r.right <= box.right + 0.5;
  return inside(place.first) && inside(place.last) && place.first.left < place.last.left;
}

const NBSP = "\u00A0";
await table("the verification code stays in view and in order whatever the host sends", [
  { name: "an os text with a fake code and 300 no-break spaces", os: `Linux. Código de verificación 000 000${NBSP.repeat(300)}` },
  { name: "an os text of 3,000 characters", os: "Linux ".repeat(500) },
  { name: "a right-to-left override in the os text", os: "\u202ELinux" },
  { name: "a right-to-left override in the host name", hostname: "Servidor\u202E-Banco", os: "Linux" },
  { name: "Hebrew letters and an isolate left open in the os text", os: "\u2067שרת Linux" },
].map((c) => ({ ...c, expect: { code: true, id: true } })), async ({ os, hostname }) => {
  const { page, $ } = await viewerPage(viewerInfo({ os, hostname }));
  try {
    const host = page.doc.querySelector(".toolbar .host");
    return { code: readable(host, "482 113"), id: readable(host, "731 004 522") };
  } finally {
    page.close();
  }
});

await table("host and display names are shown without what hides or reorders them", [
  { name: "override in the host name", hostname: "Servidor\u202E-Banco", expect: { name: "Servidor-Banco", option: "1. \u2068Pantalla 1\u2069 (1920×1080)" } },
  { name: "override and isolates in a display name", displays: ["\u202EPantalla\u2066 1", "Pantalla 2"], expect: { name: "remoto", option: "1. \u2068Pantalla 1\u2069 (1920×1080)" } },
  { name: "zero-width and controls in the host name", hostname: "re\u200Bmo\u0000to\u0085", expect: { name: "remoto", option: "1. \u2068Pantalla 1\u2069 (1920×1080)" } },
], async ({ hostname, displays }) => {
  const { page, $ } = await viewerPage(viewerInfo({ hostname, displays }));
  try {
    return { name: $("host-name").textContent, option: $("display-select").options[0].textContent };
  } finally {
    page.close();
  }
});
// Opens the files panel with a real click and answers its first listing with these entries.
export async function listed(world, entries, path = "") {
  const { backEnd, page, $ } = world;
  await click(page, $("btn-files"));
  await until(() => backEnd.callsOf("viewer_list_dir").length > 0, "the listing asked for");
  await pause(50);  // the page has the request's number
  backEnd.send({ type: "dir", req: backEnd.callsOf("viewer_list_dir").length, path, entries, error: null });
}

const file = (name) => ({ name, is_dir: false, size: 10, modified: null });
const folder = (name) => ({ name, is_dir: true, size: 0, modified: null });

await table("remote file names are shown plain and sent back as the host wrote them", [
  {
    name: "a file with a zero-width space and an override",
    entry: file("fac\u200Btura\u202Efdp.exe"),
    expect: { row: "facturafdp.exe", title: "Descargar facturafdp.exe", sent: ["viewer_download", "fac\u200Btura\u202Efdp.exe"] },
  },
  {
    name: "a folder with a soft hyphen and a control",
    entry: folder("Doc\u00ADumen\u0007tos"),
    expect: { row: "Documentos", title: "Abrir Documentos", sent: ["viewer_list_dir", "Doc\u00ADumen\u0007tos"] },
  },
], async ({ entry }) => {
  const world = await viewerPage();
  const { backEnd, page } = world;
  try {
    await listed(world, [entry]);
    await until(() => page.doc.querySelector(".entry"), "the entry");
    const button = page.doc.querySelector(".entry");
    const row = button.querySelector(".entry-name").textContent;
    const before = backEnd.calls.length;
    await click(page, button);
    await until(() => backEnd.calls.length > before, "what the click sent");
    const last = backEnd.calls.at(-1);
    return { row, title: button.title, sent: [last.cmd, last.args.path] };
  } finally {
    page.close();
  }
});

await table("a transfer and a chat name the host plainly", [
  {
    name: "a download offered under a name with an override",
    expect: { transfer: "Descarga: xevil.txt", chat: "remoto" },
  },
], async () => {
  const { backEnd, page, $ } = await viewerPage(viewerInfo({ name: "re\u200Bmo\u202Eto" }));
  try {
    await click(page, $("btn-files"));
    backEnd.send({ type: "file", kind: "started", id: 1, name: "x\u202Eevil.txt", size: 10, incoming: true });
    await until(() => page.doc.querySelector(".transfer-name"), "the transfer row");
    const transfer = page.doc.querySelector(".transfer-name").textContent;
    await click(page, $("btn-chat"));
    backEnd.send({ type: "chat", text: "hola" });
    await until(() => page.doc.querySelector(".chat-meta"), "the chat line");
    return { transfer, chat: page.doc.querySelector(".chat-meta").textContent.split(",")[0] };
  } finally {
    page.close();
  }
});
await table("what a host sends is kept and drawn within bounds", [
  { name: "500 chats keep a bounded history that ends with the newest", chats: 500, expect: { bounded: true, newest: "mensaje 499" } },
  { name: "a listing of 20,000 entries draws a bounded number and says how many more", entries: 20000, expect: { bounded: true, counted: 20000 } },
  { name: "a listing of 200,000 entries too", entries: 200000, expect: { bounded: true, counted: 200000 } },
], async ({ chats, entries }) => {
  const world = await viewerPage();
  const { backEnd, page } = world;
  try {
    if (chats) {
      for (let i = 0; i < chats; i += 1) backEnd.send({ type: "chat", text: `mensaje ${i}` });
      const items = page.doc.querySelectorAll("#chat-list .chat-item");
      return { bounded: items.length <= 500 / 2, newest: items[items.length - 1].querySelector(".chat-body").textContent };
    }
    await listed(world, Array.from({ length: entries }, (_, i) => file(`IMG_${100000 + i}.jpg`)), "/home/ana/fotos");
    await until(() => page.doc.querySelector(".entry"), "the rows");
    const rows = page.doc.querySelectorAll(".entry").length;
    const more = Number([...page.doc.querySelectorAll("#entry-list .list-note")].map((n) => n.textContent).join("").replace(/\D/g, ""));
    return { bounded: rows <= 2000, counted: rows + more };
  } finally {
    page.close();
  }
});

await table("a download is announced by the name it was stored under", [
  {
    name: "a name already taken in the download folder",
    expect: { toast: "Descargado: existente (1).txt", row: "Descarga: existente (1).txt" },
  },
], async () => {
  const { backEnd, page, $ } = await viewerPage();
  try {
    await click(page, $("btn-files"));
    backEnd.send({ type: "file", kind: "started", id: 4, name: "existente.txt", size: 3, incoming: true });
    backEnd.send({ type: "file", kind: "completed", id: 4, name: "existente.txt", path: "/tmp/descargas/existente (1).txt" });
    await until(() => page.doc.querySelector(".transfer.done"), "the finished transfer");
    return {
      toast: [...page.doc.querySelectorAll(".toast")].at(-1)?.textContent,
      row: page.doc.querySelector(".transfer-name").textContent,
    };
  } finally {
    page.close();
  }
});

function overlaps(a, b) {
  return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

await table("chat toasts leave the toolbar to the person", [
  { name: "three chats of 4,000 letters without a space", chats: ["A".repeat(4000), "B".repeat(4000), "C".repeat(4000)] },
  { name: "three chats of 4,000 characters of short words", chats: Array(3).fill("hola ".repeat(800)) },
  { name: "a chat of 2,000 line breaks", chats: ["x\n".repeat(2000)] },
].map((c) => ({ ...c, expect: { overToolbar: false, fewLines: true, disconnected: true } })), async ({ chats }) => {
  const { backEnd, page, $ } = await viewerPage();
  try {
    for (const text of chats) backEnd.send({ type: "chat", text });
    await until(() => page.doc.querySelectorAll(".toast").length === chats.length, "the toasts");
    const toolbar = page.doc.querySelector(".toolbar").getBoundingClientRect();
    const toasts = [...page.doc.querySelectorAll(".toast")].map((t) => t.getBoundingClientRect());
    const lineHeight = parseFloat(page.win.getComputedStyle(page.doc.querySelector(".toast")).lineHeight) || 20;
    await click(page, $("btn-disconnect"));
    await until(() => backEnd.callsOf("viewer_close").length > 0, "the disconnection", 1500).catch(() => {});
    return {
      overToolbar: toasts.some((t) => overlaps(t, toolbar)),
      fewLines: toasts.every((t) => t.height <= 6 * lineHeight + 30),
      disconnected: backEnd.callsOf("viewer_close").length === 1,
    };
  } finally {
    page.close();
  }
});
await done();
