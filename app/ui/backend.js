// Every command the pages call and every event they hear, named once.
const shell = window.__shell;
const invoke = (name, args = {}) => shell.invoke(name, args);

// The main window's commands.
export const host = {
  getState: () => invoke("get_state"),
  regenerateOtp: () => invoke("regenerate_otp"),
  connect: (target, password) => invoke("connect", { target, password }),
  cancelConnect: () => invoke("cancel_connect"),
  answerApproval: (session, accept) => invoke("answer_approval", { session, accept }),
  chat: (session, text) => invoke("host_chat", { session, text }),
  disconnect: (session) => invoke("host_disconnect", { session }),
  forgetRecent: (id) => invoke("forget_recent", { id }),
  setPermanentPassword: (password) => invoke("set_permanent_password", { password }),
  saveSettings: (input) => invoke("save_settings", { input }),
};

// The main window's events.
export const on = {
  hostStatus: (fn) => shell.listen("host-status", fn),
  hostSessions: (fn) => shell.listen("host-sessions", fn),
  hostSessionEnded: (fn) => shell.listen("host-session-ended", fn),
  approvalRequest: (fn) => shell.listen("approval-request", fn),
  authFailed: (fn) => shell.listen("auth-failed", fn),
  hostChat: (fn) => shell.listen("host-chat", fn),
  hostFile: (fn) => shell.listen("host-file", fn),
  connectWaiting: (fn) => shell.listen("connect-waiting", fn),
  deepConnectError: (fn) => shell.listen("deep-connect-error", fn),
  deepLink: (fn) => shell.listen("deep-link", fn),
};

// The commands of viewer window n, which names itself in each.
export function viewerWindow(n) {
  const command = (name, args = {}) => invoke(name, { n, ...args });
  return {
    info: () => command("viewer_info"),
    attach: (channel) => command("viewer_attach", { channel }),
    input: (event) => command("viewer_input", { event }),
    ack: (seq) => command("viewer_ack", { seq }),
    keyframe: () => command("viewer_keyframe"),
    display: (index) => command("viewer_display", { index }),
    quality: (preset) => command("viewer_quality", { preset }),
    syncClipboard: (force) => command("viewer_sync_clipboard", { force }),
    pasteFiles: () => command("viewer_paste_files"),
    close: () => command("viewer_close"),
    chat: (text) => command("viewer_chat", { text }),
    listDir: (path) => command("viewer_list_dir", { path }),
    download: (path) => command("viewer_download", { path }),
    upload: (path) => command("viewer_upload", { path }),
    cancelFile: (id) => command("viewer_cancel_file", { id }),
  };
}
