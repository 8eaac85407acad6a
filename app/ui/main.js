// The main window: this computer's ID and password, its sessions, and connecting to another one.
import { host, on } from "./backend.js";
import { $, clock, el } from "./dom.js";
import { copyText, groupId, hydrateIcons, toast } from "./icons.js";
import { CHAT_HISTORY } from "./chat_history.js";
import { regroupKeepingCaret, targetError, withFullStop } from "./connect_form.js";
import { chosenFolder, effectiveFolder } from "./download_folder.js";
import { Countdown } from "./countdown.js";
import { plainName, storedName } from "./safe_text.js";

const shell = window.__shell;

let state = null;
const chats = new Map();
const unread = new Map();
let chatSession = null;
// Approval requests in the order they came, each with the time its host session stops waiting;
// the dialog shows one at a time and never changes while its answer is pending.
const approvals = [];
let approvalShown = null;
let pickedDownloadDir = null;

const approvalTimer = new Countdown({
  onTick: (left) => { $("approval-timer").textContent = `Se rechazará automáticamente en ${left} s.`; },
  onEnd: () => showNextApproval(),
});

function iconButton(iconName, className, label) {
  const button = el("button", className);
  button.type = "button";
  button.dataset.icon = iconName;
  button.setAttribute("aria-label", label);
  return button;
}

function closeDialog(id) {
  const dialog = $(id);
  if (dialog.open) dialog.close();
}

// Rendering

function render() {
  $("my-id").textContent = state.id_formatted;
  $("my-otp").textContent = state.otp;
  renderStatus();
  $("unattended").textContent = state.settings.has_permanent ? "Acceso desatendido activado" : "";
  $("version").textContent = `Versión ${state.version} para ${state.os}. Este equipo se llama ${state.hostname}.`;
  renderRecent();
  renderSessions();
}

function renderStatus() {
  const { online, connecting, error } = state.status;
  const status = $("status");
  if (online) {
    status.dataset.state = "online";
    $("status-text").textContent = "Listo para recibir conexiones";
    status.removeAttribute("title");
  } else if (connecting) {
    status.dataset.state = "connecting";
    $("status-text").textContent = "Conectando con el servidor…";
    status.removeAttribute("title");
  } else {
    status.dataset.state = "offline";
    $("status-text").textContent = "Sin conexión con el servidor";
    status.title = error ?? "";
  }
}

function renderRecent() {
  const list = $("recent-list");
  list.replaceChildren();
  $("recent-box").hidden = state.recent.length === 0;
  for (const entry of state.recent) {
    const name = plainName(entry.name) || "Equipo";
    const item = el("li", "recent-item");
    const use = el("button", "recent-use");
    use.type = "button";
    use.title = "Usar este ID";
    use.append(el("span", "recent-name", name), el("span", "recent-id", entry.id_formatted));
    use.addEventListener("click", () => {
      $("target-id").value = entry.id_formatted;
      $("connect-error").textContent = "";
      $("target-pass").focus();
    });
    const forget = iconButton("x", "icon-btn recent-forget", `Quitar ${name} de recientes`);
    forget.title = "Quitar de recientes";
    forget.addEventListener("click", async () => {
      try {
        state = await host.forgetRecent(entry.id);
        render();
      } catch (error) {
        toast(String(error), "error");
      }
    });
    item.append(use, forget);
    list.append(item);
  }
  hydrateIcons(list);
}

function renderSessions() {
  const list = $("session-list");
  list.replaceChildren();
  $("sessions").hidden = state.sessions.length === 0;
  for (const s of state.sessions) {
    const card = el("li", "session-card");
    const started = clock.format(new Date(s.started * 1000));
    card.append(
      el("div", "session-name", plainName(s.viewer) || "Técnico"),
      el("div", "session-line", `Desde ${plainName(s.from)}, a las ${started}. ${s.auth}.`),
    );
    const actions = el("div", "session-actions");
    const chat = el("button", "btn on-dark", "Chat");
    chat.type = "button";
    chat.dataset.icon = "chat";
    const count = unread.get(s.session) ?? 0;
    if (count > 0) {
      const badge = el("span", "badge", String(count));
      badge.setAttribute("aria-label", `${count} sin leer`);
      chat.append(badge);
    }
    chat.addEventListener("click", () => openChat(s.session));
    const hangUp = el("button", "btn danger small", "Desconectar");
    hangUp.type = "button";
    hangUp.addEventListener("click", () => {
      host.disconnect(s.session).catch(() => {});
    });
    actions.append(chat, hangUp);
    card.append(actions);
    list.append(card);
  }
  hydrateIcons(list);
}

// This computer

async function copyId() {
  if (state && (await copyText(String(state.id)))) toast("ID copiado");
}

async function copyOtp() {
  if (state && (await copyText(state.otp))) toast("Contraseña copiada");
}

async function newOtp() {
  try {
    const otp = await host.regenerateOtp();
    state.otp = otp;
    $("my-otp").textContent = otp;
    toast("Nueva contraseña generada. La anterior ya no sirve.");
  } catch (error) {
    toast(String(error), "error");
  }
}

// Connecting

function onTargetInput() {
  const input = $("target-id");
  const { value, caret } = regroupKeepingCaret(input.value, input.selectionStart ?? input.value.length);
  if (value !== input.value) input.value = value;
  input.setSelectionRange(caret, caret);
  $("connect-error").textContent = "";
}

function togglePassword() {
  const pass = $("target-pass");
  const shown = pass.type === "password";
  pass.type = shown ? "text" : "password";
  const label = shown ? "Ocultar contraseña" : "Mostrar contraseña";
  const toggle = $("toggle-pass");
  toggle.setAttribute("aria-pressed", String(shown));
  toggle.setAttribute("aria-label", label);
  toggle.title = label;
}

async function onConnect(event) {
  event.preventDefault();
  const input = $("target-id");
  const digits = input.value.replace(/\D/g, "");
  const error = targetError(digits, state?.id);
  if (error) {
    $("connect-error").textContent = error;
    input.focus();
    return;
  }
  $("connect-error").textContent = "";
  $("connect-btn").disabled = true;
  $("connecting-text").textContent = `Con el equipo ${groupId(digits)}.`;
  $("connecting-code").hidden = true;
  $("dlg-connecting").showModal();
  try {
    await host.connect(digits, $("target-pass").value);
    $("target-pass").value = "";
    state = await host.getState();
    render();
  } catch (failure) {
    const text = String(failure);
    if (text !== "Conexión cancelada") $("connect-error").textContent = withFullStop(text);
  } finally {
    $("connect-btn").disabled = false;
    closeDialog("dlg-connecting");
  }
}

function cancelConnect() {
  host.cancelConnect().catch(() => {});
}

function onConnectWaiting({ sas }) {
  $("connecting-title").textContent = "Esperando aceptación";
  $("connecting-sas").textContent = plainName(sas);
  $("connecting-code").hidden = false;
}

function onDeepLink({ id }) {
  $("target-id").value = groupId(String(id));
  $("connect-error").textContent = "";
  $("target-pass").focus();
}

// Approval

// A click or key meant for the request just answered must not answer the next one.
const APPROVAL_ARMING_MS = 1000;

function onApprovalRequest(request) {
  forgetApproval(request.session);
  approvals.push({ ...request, deadline: Date.now() + request.timeout * 1000 });
  if (approvalShown === null) showNextApproval();
}

function showNextApproval(followsAnother = false) {
  approvalTimer.stop();
  approvalShown = null;
  const now = Date.now();
  while (approvals.length > 0 && approvals[0].deadline <= now) approvals.shift();
  const request = approvals.shift();
  if (!request) {
    closeDialog("dlg-approval");
    return;
  }
  approvalShown = request;
  const who = plainName(request.viewer) || "Alguien";
  $("approval-text").textContent = `${who} (desde ${plainName(request.from)}) quiere ver y controlar este equipo.`;
  $("approval-sas").textContent = plainName(request.sas);
  approvalTimer.start(Math.ceil((request.deadline - now) / 1000));
  const dialog = $("dlg-approval");
  if (!dialog.open) dialog.showModal();
  setApprovalButtons(!followsAnother);
  if (followsAnother) setTimeout(() => { if (approvalShown === request) setApprovalButtons(true); }, APPROVAL_ARMING_MS);
}

function setApprovalButtons(enabled) {
  $("approval-accept").disabled = !enabled;
  $("approval-reject").disabled = !enabled;
  if (enabled) $("approval-reject").focus();
}

async function answerApproval(accept) {
  const request = approvalShown;
  if (request === null || request.answered || $("approval-accept").disabled) return;
  request.answered = true;
  setApprovalButtons(false);
  approvalTimer.stop();
  try {
    await host.answerApproval(request.session, accept);
  } catch (error) {
    toast(String(error), "error");
  }
  if (approvalShown === request) showNextApproval(true);
}

// A request that ended before its answer leaves the queue, or the dialog for the next one.
function forgetApproval(session) {
  const waiting = approvals.findIndex((r) => r.session === session);
  if (waiting >= 0) approvals.splice(waiting, 1);
  if (approvalShown?.session === session) showNextApproval(true);
}

// Chat with a technician

function viewerOf(session) {
  return plainName(state?.sessions.find((s) => s.session === session)?.viewer);
}

function openChat(session) {
  chatSession = session;
  unread.delete(session);
  $("chat-title").textContent = `Chat con ${viewerOf(session) || "el técnico"}`;
  renderChat();
  if (state) renderSessions();
  const dialog = $("dlg-chat");
  if (!dialog.open) dialog.showModal();
  $("chat-input").focus();
}

function renderChat() {
  const list = $("chat-messages");
  list.replaceChildren();
  for (const m of chats.get(chatSession) ?? []) {
    const item = el("li", m.mine ? "chat-msg mine" : "chat-msg");
    item.append(el("div", "chat-meta", `${m.mine ? "Tú" : "Técnico"}, ${m.at}`), el("div", "chat-text", m.text));
    list.append(item);
  }
  list.scrollTop = list.scrollHeight;
}

function addChat(session, mine, text) {
  if (!chats.has(session)) chats.set(session, []);
  const history = chats.get(session);
  history.push({ mine, text, at: clock.format(new Date()) });
  if (history.length > CHAT_HISTORY) history.splice(0, history.length - CHAT_HISTORY);
}

async function sendChat(event) {
  event.preventDefault();
  const input = $("chat-input");
  const text = input.value.trim();
  if (!text || chatSession === null) return;
  const session = chatSession;
  let sent = false;
  try {
    sent = await host.chat(session, text);
  } catch {
    sent = false;
  }
  if (!sent) {
    toast("La sesión ya ha terminado", "error");
    return;
  }
  addChat(session, true, text);
  input.value = "";
  if (chatSession === session) renderChat();
}

function onHostChat({ session, text }) {
  addChat(session, false, text);
  if (chatSession === session && $("dlg-chat").open) {
    renderChat();
    return;
  }
  unread.set(session, (unread.get(session) ?? 0) + 1);
  if (state) renderSessions();
  toast(`Mensaje del técnico: ${text}`);
}

// Settings

function fillSettings() {
  const s = state.settings;
  $("set-server").value = s.server;
  $("set-key").value = s.access_key;
  $("set-approval").checked = s.allow_approval;
  $("set-input").checked = s.allow_input;
  $("set-clipboard").checked = s.allow_clipboard;
  $("set-files").checked = s.allow_files;
  $("set-autostart").checked = s.autostart;
  $("set-dl").value = s.download_dir;
  pickedDownloadDir = s.custom_download_dir ? chosenFolder(s.download_dir) : null;
  $("settings-error").textContent = "";
  renderPermanent();
}

function renderPermanent() {
  const has = state.settings.has_permanent;
  $("perm-state").textContent = has
    ? "Hay una contraseña fija: se puede entrar en este equipo con ella aunque no haya nadie delante."
    : "Sin contraseña fija, alguien tiene que estar delante del equipo para dar la contraseña temporal o aceptar.";
  $("perm-new").hidden = has;
  $("perm-actions").hidden = !has;
  $("perm-pass").value = "";
  $("perm-error").textContent = "";
}

function openSettings() {
  if (!state) return;
  fillSettings();
  $("dlg-settings").showModal();
  $("set-server").focus();
}

function changePermanent() {
  $("perm-new").hidden = false;
  $("perm-actions").hidden = true;
  $("perm-pass").focus();
}

async function setPermanent(password, done) {
  try {
    state = await host.setPermanentPassword(password);
    renderPermanent();
    render();
    toast(done);
  } catch (error) {
    $("perm-error").textContent = String(error);
  }
}

async function pickDownloadDir() {
  try {
    const folder = await shell.dialog.open({ directory: true, multiple: false, title: "Carpeta de archivos recibidos" });
    if (typeof folder !== "string") return;
    pickedDownloadDir = folder;
    $("set-dl").value = effectiveFolder(folder);
  } catch (error) {
    $("settings-error").textContent = String(error);
  }
}

async function saveSettings(event) {
  event.preventDefault();
  const input = {
    server: $("set-server").value,
    access_key: $("set-key").value,
    allow_approval: $("set-approval").checked,
    allow_input: $("set-input").checked,
    allow_clipboard: $("set-clipboard").checked,
    allow_files: $("set-files").checked,
    download_dir: pickedDownloadDir,
    autostart: $("set-autostart").checked,
  };
  try {
    state = await host.saveSettings(input);
    closeDialog("dlg-settings");
    render();
    toast("Ajustes guardados");
  } catch (error) {
    $("settings-error").textContent = String(error);
    $("settings-error").scrollIntoView({ block: "nearest" });
  }
}

// Events from the back end

function onHostStatus(status) {
  state.status = status;
  renderStatus();
}

function onHostSessions(sessions) {
  state.sessions = sessions;
  renderSessions();
}

function onSessionEnded({ session, reason }) {
  if (chatSession === session) closeDialog("dlg-chat");
  forgetApproval(session);
  toast(`Sesión terminada: ${reason}`);
}

function onHostFile(file) {
  if (file.kind === "completed" && file.path) toast(`Archivo recibido: ${storedName(file.path)}`);
  else if (file.kind === "failed") toast(`No se pudo transferir ${plainName(file.name)}: ${file.error}`, "error");
}

function listen() {
  on.hostStatus(onHostStatus);
  on.hostSessions(onHostSessions);
  on.hostSessionEnded(onSessionEnded);
  on.approvalRequest(onApprovalRequest);
  on.authFailed(({ from, reason }) => toast(`Conexión rechazada desde ${plainName(from)}: ${reason}`, "error"));
  on.hostChat(onHostChat);
  on.hostFile(onHostFile);
  on.connectWaiting(onConnectWaiting);
  on.deepConnectError(({ error }) => toast(`No se pudo conectar con el terminal: ${error}`, "error"));
  on.deepLink(onDeepLink);
}

function wireControls() {
  $("copy-id").addEventListener("click", copyId);
  $("copy-otp").addEventListener("click", copyOtp);
  $("new-otp").addEventListener("click", newOtp);
  $("target-id").addEventListener("input", onTargetInput);
  $("toggle-pass").addEventListener("click", togglePassword);
  $("connect-form").addEventListener("submit", onConnect);
  $("cancel-connect").addEventListener("click", cancelConnect);
  $("dlg-connecting").addEventListener("cancel", (event) => {
    event.preventDefault();
    cancelConnect();
  });
  $("dlg-connecting").addEventListener("close", () => { $("connecting-title").textContent = "Conectando"; });

  $("approval-accept").addEventListener("click", () => answerApproval(true));
  $("approval-reject").addEventListener("click", () => answerApproval(false));
  $("dlg-approval").addEventListener("cancel", (event) => {
    event.preventDefault();
    answerApproval(false);
  });

  $("chat-form").addEventListener("submit", sendChat);
  $("chat-close").addEventListener("click", () => closeDialog("dlg-chat"));
  $("dlg-chat").addEventListener("close", () => { chatSession = null; });

  $("open-settings").addEventListener("click", openSettings);
  $("settings-form").addEventListener("submit", saveSettings);
  $("settings-cancel").addEventListener("click", () => closeDialog("dlg-settings"));
  $("perm-change").addEventListener("click", changePermanent);
  $("perm-save").addEventListener("click", () => setPermanent($("perm-pass").value, "Contraseña fija guardada"));
  $("perm-remove").addEventListener("click", () => setPermanent(null, "Contraseña fija quitada"));
  $("perm-pass").addEventListener("keydown", (event) => {
    if (event.key !== "Enter") return;
    event.preventDefault();
    $("perm-save").click();
  });
  $("set-dl-pick").addEventListener("click", pickDownloadDir);
}

async function init() {
  try {
    hydrateIcons();
    wireControls();
    state = await host.getState();
    render();
    $("target-id").focus();
    // Events sent meanwhile wait for their first listener and then come in order, the latest last.
    listen();
  } catch (error) {
    toast(`Error al iniciar: ${error}`, "error");
  }
}

init();
