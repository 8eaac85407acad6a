// The main window's real page, its back end played by the test as a hostile viewer would make it
// speak: what a person sees there and what their clicks answer.
import { done, table } from "./harness.js";
import { click, openPage, pause, ScriptedBackEnd, until } from "./scripted_back_end.js";

function hostState(overrides = {}) {
  return {
    id: 482913057,
    id_formatted: "482 913 057",
    otp: "K7MPQ2XZ",
    status: { online: true, connecting: false, error: null },
    settings: {
      server: "127.0.0.1", access_key: "", allow_approval: true, allow_input: true, allow_clipboard: true,
      allow_files: true, autostart: false, download_dir: "/tmp", custom_download_dir: false, has_permanent: false,
    },
    version: "1.0.0",
    os: "Linux",
    hostname: "equipo",
    recent: [],
    sessions: [],
    ...overrides,
  };
}

async function mainPage(state = hostState()) {
  const backEnd = new ScriptedBackEnd({ label: "main", answers: { get_state: state, answer_approval: true } });
  const page = await openPage("index.html", backEnd, { height: 660, ready: (doc) => doc.getElementById("my-id")?.textContent === state.id_formatted });
  return { backEnd, page, $: (id) => page.doc.getElementById(id) };
}

function approvalRequest(session, sas, port, timeout = 60) {
  return { session, viewer: "Ana (soporte)", from: `203.0.113.7:${port}`, sas, timeout };
}

// What the approval dialog shows: its code and where the request came from, or null when closed.
function onScreen($) {
  if (!$("dlg-approval").open) return null;
  return `${$("approval-sas").textContent} ${$("approval-text").textContent.match(/desde ([^)]*)/)?.[1]}`;
}

await table("approvals come one at a time and each answer goes to the one on screen", [
  {
    name: "a second request with the same name waits for the first to be answered",
    expect: {
      shown: ["111 111 203.0.113.7:40001", "111 111 203.0.113.7:40001", "222 222 203.0.113.7:40002", null],
      answers: [{ session: 11, accept: true }, { session: 12, accept: false }],
    },
    run: async ({ backEnd, $, page }) => {
      const shown = [];
      backEnd.emit("approval-request", approvalRequest(11, "111 111", 40001));
      shown.push(onScreen($));
      await pause(300);
      backEnd.emit("approval-request", approvalRequest(12, "222 222", 40002));
      shown.push(onScreen($));
      await click(page, $("approval-accept"));
      await until(() => backEnd.callsOf("answer_approval").length === 1 && onScreen($)?.startsWith("222"), "the second request");
      shown.push(onScreen($));
      await until(() => !$("approval-reject").disabled, "the second request's buttons");
      await click(page, $("approval-reject"));
      await until(() => backEnd.callsOf("answer_approval").length === 2, "the second answer");
      await pause(100);
      shown.push(onScreen($));
      return { shown, answers: backEnd.callsOf("answer_approval") };
    },
  },
  {
    name: "a request whose own time ran out while it waited is never shown",
    expect: { shown: ["333 333 203.0.113.7:40003", null], answers: [{ session: 13, accept: false }] },
    run: async ({ backEnd, $, page }) => {
      const shown = [];
      backEnd.emit("approval-request", approvalRequest(13, "333 333", 40003));
      backEnd.emit("approval-request", approvalRequest(14, "444 444", 40004, 1));
      shown.push(onScreen($));
      await pause(1500);
      await click(page, $("approval-reject"));
      await until(() => backEnd.callsOf("answer_approval").length === 1, "the answer");
      await pause(1200);
      shown.push(onScreen($));
      return { shown, answers: backEnd.callsOf("answer_approval") };
    },
  },
  {
    name: "a waiting request counts down from what is left of its own time",
    expect: true,
    run: async ({ backEnd, $, page }) => {
      backEnd.emit("approval-request", approvalRequest(15, "555 555", 40005));
      backEnd.emit("approval-request", approvalRequest(16, "666 666", 40006));
      await pause(2100);
      await click(page, $("approval-accept"));
      await until(() => onScreen($)?.startsWith("666"), "the second request");
      const left = Number($("approval-timer").textContent.match(/en (\d+) s/)?.[1]);
      return left >= 50 && left <= 58;
    },
  },
], async (c) => {
  const world = await mainPage();
  try {
    return await c.run(world);
  } finally {
    world.page.close();
  }
});
// Names as a hostile viewer sends them, and what a person must read in their place.
const HOSTILE_NAMES = [
  { name: "right-to-left override", viewer: "\u202Eocinc\u00E9T", expect: "ocinc\u00E9T" },
  { name: "zero-width space inside the name", viewer: "T\u00E9c\u200Bnico", expect: "T\u00E9cnico" },
  { name: "soft hyphen, word joiner and BOM", viewer: "Ana\u00AD So\u2060por\uFEFFte", expect: "Ana Soporte" },
  { name: "isolates, marks and controls", viewer: "\u2067Ana\u2069\u200F\u0007\u009B", expect: "Ana" },
];

await table("every place a viewer's name is shown drops what hides or reorders it", HOSTILE_NAMES.map((c) => ({
  ...c, expect: { card: c.expect, chat: `Chat con ${c.expect}`, file: `Archivo recibido: ${c.expect}.txt` },
})), async ({ viewer }) => {
  const session = { session: 21, viewer, from: "203.0.113.7:40001", auth: "Contrase\u00F1a temporal", started: 1767000000 };
  const world = await mainPage(hostState({ sessions: [session] }));
  const { backEnd, page, $ } = world;
  try {
    const card = page.doc.querySelector(".session-name").textContent;
    await click(page, page.doc.querySelector(".session-card [data-icon=chat]"));
    await until(() => $("dlg-chat").open, "the chat dialog");
    const chat = $("chat-title").textContent;
    backEnd.emit("host-file", { session: 21, id: 1, kind: "completed", name: `${viewer}.txt`, path: `/tmp/descargas/${viewer}.txt` });
    const file = [...page.doc.querySelectorAll(".toast")].at(-1)?.textContent;
    return { card, chat, file };
  } finally {
    page.close();
  }
});
await table("a received file is announced by the name it was stored under", [
  { name: "a name already taken in the folder", offered: "existente.txt", path: "/home/ana/Descargas/existente (1).txt", expect: "Archivo recibido: existente (1).txt" },
  { name: "a name made safe for the folder", offered: "a:b?.txt", path: "/home/ana/Descargas/a_b_.txt", expect: "Archivo recibido: a_b_.txt" },
], async ({ offered, path }) => {
  const { backEnd, page } = await mainPage();
  try {
    backEnd.emit("host-file", { session: 21, id: 1, kind: "completed", name: offered, path });
    return [...page.doc.querySelectorAll(".toast")].at(-1)?.textContent;
  } finally {
    page.close();
  }
});
await done();
