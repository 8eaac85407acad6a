import { formatBytes, groupId, hydrateIcons, icon } from "../icons.js";
import { regroupKeepingCaret, targetError, withFullStop } from "../connect_form.js";
import { chosenFolder, effectiveFolder } from "../download_folder.js";
import { Countdown } from "../countdown.js";
import { plainName, storedName } from "../safe_text.js";
import { entryPath, parentPath } from "../remote_paths.js";
import { percent, Transfers } from "../transfers.js";
import { done, expectEqual, report, table } from "./harness.js";

await table("groupId", [
  { name: "nine digits", text: "123456789", expect: "123 456 789" },
  { name: "four digits", text: "1234", expect: "123 4" },
  { name: "three digits get no trailing space", text: "123", expect: "123" },
  { name: "hyphens, dots, spaces and letters dropped", text: "12-34.5 6a7b89", expect: "123 456 789" },
  { name: "more than nine digits keep the first nine", text: "1234567890123", expect: "123 456 789" },
  { name: "no digits", text: "abc", expect: "" },
], (c) => groupId(c.text));

await table("ID field regrouping keeps the caret after the same digits", [
  { name: "typing at the end", value: "1234", caret: 4, expect: { value: "123 4", caret: 5 } },
  { name: "typing in the middle", value: "12 3 456", caret: 2, expect: { value: "123 456", caret: 2 } },
  { name: "a digit typed after the first group", value: "1239 456", caret: 4, expect: { value: "123 945 6", caret: 5 } },
  { name: "pasted with separators", value: "123-456-789", caret: 11, expect: { value: "123 456 789", caret: 11 } },
  { name: "caret at the start", value: "123456", caret: 0, expect: { value: "123 456", caret: 0 } },
  { name: "a tenth digit: the field stays at 11 characters", value: "123 456 7890", caret: 12, expect: { value: "123 456 789", caret: 11 } },
], (c) => regroupKeepingCaret(c.value, c.caret));

await table("connect form messages", [
  { name: "eight digits", run: () => targetError("12345678", 482913057), expect: "El ID tiene 9 cifras." },
  { name: "own ID", run: () => targetError("482913057", 482913057), expect: "Ese es el ID de este mismo equipo." },
  { name: "another ID", run: () => targetError("731004522", 482913057), expect: "" },
  { name: "error without a full stop gets one", run: () => withFullStop("Contraseña incorrecta"), expect: "Contraseña incorrecta." },
  { name: "error with a full stop is unchanged", run: () => withFullStop("Sin respuesta."), expect: "Sin respuesta." },
], (c) => c.run());

await table("formatBytes", [
  { name: "0", n: 0, expect: "0 B" },
  { name: "1023", n: 1023, expect: "1023 B" },
  { name: "1024", n: 1024, expect: "1 KB" },
  { name: "1536 with a decimal comma", n: 1536, expect: "1,5 KB" },
  { name: "10 MiB", n: 10 * 1024 * 1024, expect: "10 MB" },
  { name: "thousands of TB stay in TB", n: 5000 * 1024 ** 4, expect: "5000 TB" },
], (c) => formatBytes(c.n));

await table("remote names lose hidden and reordering characters", [
  { name: "right-to-left override and pop", text: "Técnico\u202Eevil\u202C", expect: "Técnicoevil" },
  { name: "isolates and marks", text: "\u2066a\u2067b\u2068c\u2069\u200Ed\u200F", expect: "abcd" },
  { name: "C0 and C1 controls, DEL", text: "a\u0000b\u0007c\nd\u007Fe\u0085f\u009Fg", expect: "abcdefg" },
  { name: "zero-width space, joiners and BOM", text: "Téc\u200Bni\u200Cc\u200Do\u2060\uFEFF", expect: "Técnico" },
  { name: "soft hyphen, fillers and tags", text: "Ana\u00AD\u3164\u{E0041}So\u115Fporte", expect: "AnaSoporte" },
  { name: "line and paragraph separators", text: "a\u2028b\u2029c", expect: "abc" },
  { name: "ordinary accents and symbols stay", text: "José Ñúñez — Soporte (1)", expect: "José Ñúñez — Soporte (1)" },
  { name: "null is empty", text: null, expect: "" },
], (c) => plainName(c.text));

await table("the name a received file was stored under", [
  { name: "a Linux path", path: "/home/ana/Descargas/existente (1).txt", expect: "existente (1).txt" },
  { name: "a Windows path", path: "C:\\Users\\ana\\Downloads\\informe (2).pdf", expect: "informe (2).pdf" },
  { name: "hidden characters in the stored name", path: "/tmp/in\u200Bforme\u202E.txt", expect: "informe.txt" },
], (c) => storedName(c.path));

function fakeTimers() {
  let fn = null;
  return {
    setInterval: (f) => { fn = f; return 1; },
    clearInterval: () => { fn = null; },
    fire: () => fn?.(),
    get armed() { return fn !== null; },
  };
}

{
  const timers = fakeTimers();
  const shown = [];
  let ended = 0;
  const countdown = new Countdown({ onTick: (left) => shown.push(left), onEnd: () => { ended += 1; }, timers });
  countdown.start(60);
  for (let i = 0; i < 59; i += 1) timers.fire();
  const before = { last: shown.at(-1), ticks: shown.length, ended };
  timers.fire();
  await expectEqual("approval countdown: 60 ticks show 60 to 1", before, { last: 1, ticks: 60, ended: 0 });
  await expectEqual("the sixty-first tick shows 0 and ends it", { last: shown.at(-1), ticks: shown.length, ended, armed: timers.armed }, { last: 0, ticks: 61, ended: 1, armed: false });
  countdown.start(60);
  countdown.start(5);
  await expectEqual("a new request restarts the countdown", shown.slice(-2), [60, 5]);
}

await table("download folder shown and sent", [
  { name: "effective folder with a backslash path", run: () => effectiveFolder("D:\\Datos"), expect: "D:\\Datos\\TERVALO Remote" },
  { name: "effective folder with a slash path", run: () => effectiveFolder("/home/ana/Recibidos"), expect: "/home/ana/Recibidos/TERVALO Remote" },
  { name: "a chosen root keeps one separator", run: () => effectiveFolder("/"), expect: "/TERVALO Remote" },
  { name: "chosen folder of an effective one (backslash)", run: () => chosenFolder("D:\\Datos\\TERVALO Remote"), expect: "D:\\Datos" },
  { name: "chosen folder of an effective one (slash)", run: () => chosenFolder("/home/ana/TERVALO Remote"), expect: "/home/ana" },
], (c) => c.run());

await table("entry paths", [
  { name: "top level names are full paths", args: ["", "C:\\", "Windows"], expect: "C:\\" },
  { name: "Windows folder", args: ["C:\\Users", "ana", "Windows"], expect: "C:\\Users\\ana" },
  { name: "Linux folder", args: ["/home", "ana", "Linux"], expect: "/home/ana" },
  { name: "a path ending in a separator", args: ["C:\\", "Users", "Windows"], expect: "C:\\Users" },
  { name: "root", args: ["/", "etc", "Linux"], expect: "/etc" },
], (c) => entryPath(...c.args));

await table("parent paths", [
  { name: "top level", path: "", expect: "" },
  { name: "drive root", path: "C:\\", expect: "" },
  { name: "drive without backslash", path: "D:", expect: "" },
  { name: "root", path: "/", expect: "" },
  { name: "folder on a drive", path: "C:\\Users", expect: "C:\\" },
  { name: "deeper Windows folder with trailing separator", path: "C:\\Users\\ana\\", expect: "C:\\Users" },
  { name: "first level under root", path: "/home", expect: "/" },
  { name: "deeper Linux folder", path: "/home/ana/docs", expect: "/home/ana" },
  { name: "a name without separators", path: "Escritorio", expect: "" },
], (c) => parentPath(c.path));

{
  const t = new Transfers();
  t.apply({ kind: "progress", id: 9, done: 10, total: 40 });
  t.apply({ kind: "started", id: 2, name: "a.txt", size: 100, incoming: true });
  t.apply({ kind: "progress", id: 2, done: 33, total: 100 });
  const mid = percent(t.byId.get(2));
  t.apply({ kind: "completed", id: 2, name: "a.txt", path: "/dl/a.txt" });
  t.apply({ kind: "started", id: 4, name: "b.txt", size: 0, incoming: false });
  t.apply({ kind: "completed", id: 4, name: "b.txt", path: null });
  t.apply({ kind: "failed", id: 6, name: "c.txt", error: "archivo en uso" });
  await expectEqual("transfers: unknown ids start as incoming and active; newest first", t.newestFirst().map((x) => [x.id, x.state, x.incoming, percent(x)]),
    [[6, "failed", true, 0], [4, "done", false, 0], [2, "done", true, 100], [9, "active", true, 25]]);
  await expectEqual("transfers: percentage while running and the last received path", [mid, t.lastReceivedPath()], [33, "/dl/a.txt"]);
}

{
  const root = document.createElement("div");
  root.innerHTML = '<button data-icon="copy"></button><span data-icon="nonexistent"></span>';
  hydrateIcons(root);
  hydrateIcons(root);
  const counts = [...root.children].map((el) => el.querySelectorAll("svg").length);
  await expectEqual("hydrateIcons adds each icon once; an unknown name gives an empty icon", counts, [1, 1]);
  const names = ["copy", "refresh", "gear", "chat", "folder", "file", "monitor", "expand", "fit", "x", "power", "upload",
    "download", "clipboard", "eye", "up", "send", "trash", "keyboard", "shield"];
  const empty = names.filter((name) => !/<(path|rect|circle)/.test(icon(name)));
  await report("the twenty icons all draw something", empty.length === 0, empty.join(", "));
}

await done();
