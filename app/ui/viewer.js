// A viewer window: the remote screen, its controls, chat and files.
import { viewerWindow } from "./backend.js";
import { $, clock, el } from "./dom.js";
import { formatBytes, hydrateIcons, toast } from "./icons.js";
import { CHAT_HISTORY } from "./chat_history.js";
import { FrameChain } from "./frame_chain.js";
import { InputController } from "./input_controller.js";
import { framePoint } from "./pointer.js";
import { belongsToPage, swapsMetaControl } from "./keys.js";
import { entryPath, parentPath } from "./remote_paths.js";
import { isolated, plainName, storedName } from "./safe_text.js";
import { percent, Transfers } from "./transfers.js";

const shell = window.__shell;

const canvas = $("canvas");
const screen = $("screen");
let info = null;
let ended = false;
let gotFirstFrame = false;
let input = null;
let dirLoaded = false;
let currentPath = "";
let lastReq = null;
let earlyListing = null;  // a listing whose request number was not known yet
const transfers = new Transfers();

// What a host sends is kept and drawn within bounds, so that no flood of it can slow the frames.
const LISTING_ROWS = 500;
const count = new Intl.NumberFormat("es-ES");

const viewer = viewerWindow(Number(String(shell.label).replace(/^viewer-/, "")));
const focusScreen = () => screen.focus({ preventScroll: true });

function disable(button, title) {
  button.disabled = true;
  button.title = title;
}

// Filling the page

function fill() {
  const host = info.host;
  const name = plainName(info.name) || plainName(host.hostname) || "Equipo remoto";
  $("host-name").textContent = name;
  // The code has a place of its own: no text of the host's can push it out of view.
  $("host-target").textContent = `${info.target_formatted}, `;
  $("host-os").textContent = plainName(host.os);
  $("host-code").textContent = `. Código de verificación ${info.sas}`;
  document.title = `${name} — TERVALO Remote`;

  const displays = $("display-select");
  displays.replaceChildren(...host.displays.map((d) => {
    const option = el("option", "", `${d.index + 1}. ${isolated(plainName(d.name))} (${d.width}×${d.height})`);
    option.value = String(d.index);
    return option;
  }));
  displays.value = String(host.current_display);
  displays.hidden = host.displays.length < 2;
  $("quality-select").value = info.quality;

  const allowed = host.permissions;
  if (!allowed.input) {
    $("receiving-text").textContent = "Recibiendo la pantalla…\nEste equipo solo permite ver, no controlar.";
    disable($("btn-cad"), "Este equipo solo permite ver, no controlar");
  }
  if (!allowed.files) {
    disable($("btn-paste-files"), "El equipo remoto no permite transferir archivos");
    disable($("btn-files"), "El equipo remoto no permite transferir archivos");
  }
  if (!allowed.clipboard) disable($("btn-clipboard"), "El equipo remoto no comparte el portapapeles");
}

// Frames

const frames = new FrameChain({
  canvas,
  context: canvas.getContext("2d", { alpha: false }),
  ack: (seq) => viewer.ack(seq).catch(() => {}),
  requestKeyframe: () => viewer.keyframe().catch(() => {}),
  onDrawn: (frame) => {
    const displays = $("display-select");
    if (displays.value !== String(frame.display) && displays.querySelector(`option[value="${frame.display}"]`)) {
      displays.value = String(frame.display);
    }
    if (gotFirstFrame) return;
    gotFirstFrame = true;
    $("overlay-receiving").hidden = true;
    if (!info.host.permissions.input) toast("Este equipo solo permite ver la pantalla");
  },
  onError: (error) => console.error("imagen", error),
});

function onChannel(message) {
  if (message instanceof ArrayBuffer) {
    frames.push(message);
    return;
  }
  switch (message?.type) {
    case "chat": addChat(false, message.text); onChatReceived(message.text); break;
    case "clipboard": toast("Texto copiado desde el equipo remoto"); break;
    case "dir": onListing(message); break;
    case "file": onFileEvent(message); break;
    case "closed": end(message.reason); break;
    default: break;
  }
}

// Input

function pointAt(event) {
  return framePoint(event.clientX, event.clientY, canvas.getBoundingClientRect(), canvas.width, canvas.height);
}

function wireInput() {
  const send = (event) => { viewer.input(event).catch(() => {}); };
  input = new InputController({
    send,
    schedule: (fn) => requestAnimationFrame(fn),
    canInput: info.host.permissions.input,
    swapMetaCtrl: swapsMetaControl(info.local_os, info.host.os),
  });

  canvas.addEventListener("pointermove", (event) => {
    const events = event.getCoalescedEvents?.() ?? [];
    input.pointerMove(pointAt(events.length ? events[events.length - 1] : event));
  });
  canvas.addEventListener("mousedown", (event) => {
    if (!input.pointerDown(event.button, pointAt(event))) return;
    event.preventDefault();
    focusScreen();
  });
  window.addEventListener("mouseup", (event) => input.pointerUp(event.button));
  canvas.addEventListener("contextmenu", (event) => event.preventDefault());
  canvas.addEventListener("auxclick", (event) => event.preventDefault());
  screen.addEventListener("wheel", (event) => {
    event.preventDefault();
    input.wheel(event.deltaX, event.deltaY, event.deltaMode);
  }, { passive: false });

  const captured = (event) => !ended && !belongsToPage(event.target);
  window.addEventListener("keydown", (event) => {
    if (!captured(event)) return;
    event.preventDefault();
    input.keyDown(event);
  }, true);
  window.addEventListener("keyup", (event) => {
    if (!captured(event)) return;
    event.preventDefault();
    input.keyUp(event);
  }, true);
  screen.addEventListener("compositionend", (event) => input.compositionEnd(event.data));

  window.addEventListener("blur", () => input.blur());
  window.addEventListener("focus", () => {
    if (!ended) viewer.syncClipboard(false).catch(() => {});
  });
}

// Toolbar

function setFit(fit) {
  screen.classList.toggle("fit", fit);
  screen.classList.toggle("scroll", !fit);
  const button = $("btn-fit");
  button.setAttribute("aria-pressed", String(fit));
  button.title = fit ? "Ajustar a la ventana" : "Tamaño real";
}

async function sendClipboard() {
  let sent = false;
  try {
    sent = await viewer.syncClipboard(true);
  } catch {
    sent = false;
  }
  toast(sent ? "Portapapeles enviado al equipo remoto" : "Tu portapapeles no tiene texto");
  focusScreen();
}

async function pasteFiles() {
  try {
    const count = await viewer.pasteFiles();
    if (count === 0) toast("No tienes archivos copiados (copia primero en el Explorador)");
    else if (count === 1) toast("Enviando 1 archivo… pulsa Ctrl+V en el equipo");
    else toast(`Enviando ${count} archivos… pulsa Ctrl+V en el equipo`);
  } catch (error) {
    toast(typeof error === "string" ? error : "No se pudieron enviar los archivos", "error");
  }
  focusScreen();
}

async function toggleFullscreen() {
  try {
    await shell.window.setFullscreen(!(await shell.window.isFullscreen()));
  } catch (error) {
    console.error("pantalla completa", error);
  }
  focusScreen();
}

async function disconnect() {
  try {
    await viewer.close();
  } catch {
    return;
  }
  shell.window.close();
}

function wireToolbar() {
  $("display-select").addEventListener("change", (event) => {
    viewer.display(Number(event.target.value)).catch(() => {});
    focusScreen();
  });
  $("quality-select").addEventListener("change", (event) => {
    viewer.quality(event.target.value).catch(() => {});
    focusScreen();
  });
  $("btn-fit").addEventListener("click", () => {
    setFit(!screen.classList.contains("fit"));
    focusScreen();
  });
  $("btn-cad").addEventListener("click", () => {
    input.secureAttention();
    toast("Ctrl+Alt+Supr enviado");
    focusScreen();
  });
  $("btn-clipboard").addEventListener("click", sendClipboard);
  $("btn-paste-files").addEventListener("click", pasteFiles);
  $("btn-fullscreen").addEventListener("click", toggleFullscreen);
  $("btn-disconnect").addEventListener("click", disconnect);
  $("btn-close-window").addEventListener("click", () => shell.window.close());
  $("btn-chat").addEventListener("click", () => togglePanel("chat"));
  $("btn-files").addEventListener("click", () => togglePanel("files"));
  for (const close of document.querySelectorAll(".side-close")) close.addEventListener("click", closePanel);
}

// Side panel

let panelView = null;

function togglePanel(view) {
  if (panelView === view) closePanel();
  else openPanel(view);
}

function openPanel(view) {
  panelView = view;
  $("side").hidden = false;
  $("view-chat").hidden = view !== "chat";
  $("view-files").hidden = view !== "files";
  $("btn-chat").setAttribute("aria-pressed", String(view === "chat"));
  $("btn-files").setAttribute("aria-pressed", String(view === "files"));
  if (view === "chat") {
    $("chat-dot").hidden = true;
    $("chat-text").focus();
  } else if (!dirLoaded) {
    listDir("");
  }
}

function closePanel() {
  panelView = null;
  $("side").hidden = true;
  $("btn-chat").setAttribute("aria-pressed", "false");
  $("btn-files").setAttribute("aria-pressed", "false");
  focusScreen();
}

// Chat

function addChat(mine, text) {
  const who = mine ? "Tú" : plainName(info?.name) || "Equipo remoto";
  const item = el("li", mine ? "chat-item mine" : "chat-item");
  item.append(el("div", "chat-meta", `${who}, ${clock.format(new Date())}`), el("div", "chat-body", text));
  const list = $("chat-list");
  list.append(item);
  while (list.childElementCount > CHAT_HISTORY) list.firstElementChild.remove();
  list.scrollTop = list.scrollHeight;
}

function onChatReceived(text) {
  if (panelView === "chat") return;
  $("chat-dot").hidden = false;
  toast(`Mensaje: ${text}`);
}

function sendChat(event) {
  event.preventDefault();
  const field = $("chat-text");
  const text = field.value.trim();
  if (!text || ended) return;
  viewer.chat(text).catch((error) => toast(String(error), "error"));
  addChat(true, text);
  field.value = "";
}

// Files

async function listDir(path) {
  dirLoaded = true;
  const list = $("entry-list");
  list.replaceChildren(el("li", "list-note", "Cargando…"));
  try {
    lastReq = await viewer.listDir(path);
  } catch (error) {
    list.replaceChildren(el("li", "list-note", String(error)));
    return;
  }
  // The answer travels on the channel and may have come before the request's number.
  const early = earlyListing;
  earlyListing = null;
  if (early && early.req === lastReq) onListing(early);
}

function onListing(message) {
  if (message.req !== lastReq) {
    earlyListing = message;
    return;
  }
  const list = $("entry-list");
  if (message.error) {
    list.replaceChildren(el("li", "list-note", message.error));
    return;
  }
  currentPath = message.path;
  $("path-field").value = plainName(currentPath);
  $("btn-up").disabled = currentPath === "" || ended;
  if (message.entries.length === 0) {
    list.replaceChildren(el("li", "list-note", "Carpeta vacía"));
    return;
  }
  list.replaceChildren(...message.entries.slice(0, LISTING_ROWS).map(entryItem));
  const more = message.entries.length - LISTING_ROWS;
  if (more > 0) list.append(el("li", "list-note", `Y ${count.format(more)} elementos más, que no se muestran.`));
  hydrateIcons(list);
}

function entryItem(entry) {
  const item = el("li");
  const button = el("button", entry.is_dir ? "entry dir" : "entry");
  button.type = "button";
  button.dataset.icon = entry.is_dir ? "folder" : "file";
  const shown = plainName(entry.name);
  button.title = `${entry.is_dir ? "Abrir" : "Descargar"} ${shown}`;
  button.append(el("span", "entry-name", shown));
  if (!entry.is_dir) button.append(el("span", "entry-size", formatBytes(entry.size)));
  const path = entryPath(currentPath, entry.name, info.host.os);
  button.addEventListener("click", () => {
    if (ended) return;
    if (entry.is_dir) listDir(path);
    else viewer.download(path).catch((error) => toast(String(error), "error"));
  });
  item.append(button);
  return item;
}

async function upload() {
  let chosen;
  try {
    chosen = await shell.dialog.open({ multiple: true, title: "Enviar archivos al equipo remoto" });
  } catch (error) {
    toast(String(error), "error");
    return;
  }
  const paths = Array.isArray(chosen) ? chosen : chosen ? [chosen] : [];
  for (const path of paths) {
    try {
      await viewer.upload(path);
    } catch (error) {
      toast(String(error), "error");
      return;
    }
  }
}

// A received file is named as it was stored (another name when the offered one was taken).
function shownName(t) {
  return t.path ? storedName(t.path) : plainName(t.name);
}

function onFileEvent(event) {
  const t = transfers.apply(event);
  if (event.kind === "completed") {
    toast(t.incoming ? `Descargado: ${shownName(t)}` : `Enviado: ${shownName(t)}`);
    if (!t.incoming && dirLoaded && panelView === "files" && !ended) listDir(currentPath);
  } else if (event.kind === "failed") {
    toast(`${shownName(t)}: ${t.error}`, "error");
  }
  renderTransfers();
}

function stateText(t) {
  if (t.state === "done") return "Completado";
  if (t.state === "failed") return "Error";
  return `${percent(t)} %`;
}

function renderTransfers() {
  $("transfers-box").hidden = transfers.size === 0;
  const list = $("transfer-list");
  list.replaceChildren(...transfers.newestFirst().map((t) => {
    const item = el("li", `transfer ${t.state}`);
    const top = el("div", "transfer-top");
    top.append(el("span", "transfer-name", `${t.incoming ? "Descarga" : "Envío"}: ${shownName(t)}`), el("span", "transfer-state", stateText(t)));
    item.append(top);
    if (t.state === "failed" && t.error) item.title = t.error;
    if (t.state === "active") {
      const cancel = el("button", "btn quiet", "Cancelar");
      cancel.type = "button";
      cancel.disabled = ended;
      cancel.addEventListener("click", () => viewer.cancelFile(t.id).catch(() => {}));
      top.append(cancel);
      const bar = el("progress");
      bar.max = 100;
      bar.value = percent(t);
      item.append(bar);
    }
    return item;
  }));
}

async function openDownloads() {
  const target = transfers.lastReceivedPath() ?? info.download_dir;
  try {
    await shell.reveal(target);
  } catch {
    toast(`Los archivos se guardan en ${info.download_dir}`);
  }
}

function wireFiles() {
  $("btn-up").addEventListener("click", () => listDir(parentPath(currentPath)));
  $("path-field").addEventListener("keydown", (event) => {
    if (event.key !== "Enter") return;
    event.preventDefault();
    const typed = event.target.value.trim();
    // The field shows the path plainly; unchanged, it stands for the path as the host wrote it.
    if (!ended) listDir(typed === plainName(currentPath) ? currentPath : typed);
  });
  $("btn-upload").addEventListener("click", upload);
  $("btn-open-downloads").addEventListener("click", openDownloads);
  $("chat-form").addEventListener("submit", sendChat);
}

// The end

function end(reason) {
  if (ended) return;
  ended = true;
  input?.end();
  $("overlay-receiving").hidden = true;
  $("ended-reason").textContent = reason;
  $("overlay-ended").hidden = false;
  for (const control of document.querySelectorAll(".toolbar button, .toolbar select")) {
    if (control.id !== "btn-fullscreen") control.disabled = true;
  }
  $("btn-close-window").focus();
}

async function start() {
  hydrateIcons();
  wireToolbar();
  wireFiles();
  try {
    info = await viewer.info();
    fill();
    wireInput();
    const channel = await shell.openChannel(onChannel);
    await viewer.attach(channel);
    focusScreen();
  } catch (error) {
    end(String(error));
  }
}

start();
