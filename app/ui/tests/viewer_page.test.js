// The viewer window's real page, its back end played by the test as a hostile host would make it
// speak: what a person sees there and what their clicks send back.
import { done, table } from "./harness.js";
import { openPage, ScriptedBackEnd, until } from "./scripted_back_end.js";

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
await done();
