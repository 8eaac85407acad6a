// Remote names and paths are shown without the characters that could hide, join or reorder what
// the person reads: C0/C1 controls and DEL, the bidirectional marks, embeddings and isolates, and
// the invisible ones (zero-width spaces and joiners, soft hyphens, fillers, tags), so that
// "Téc\u200Bnico" cannot pass for "Técnico". Names sent back to the peer keep their own bytes.
const HIDDEN_OR_REORDERING =
  /[\u0000-\u001F\u007F-\u009F\u00AD\u034F\u061C\u115F\u1160\u17B4\u17B5\u180E\u200B-\u200F\u2028-\u202E\u2060-\u206F\u3164\uFEFF\uFFA0\u{E0000}-\u{E007F}]/gu;

export function plainName(text) {
  return String(text ?? "").replace(HIDDEN_OR_REORDERING, "");
}

// Plain text that a remote name sits in (an option, a title) cannot hold an element: the name is set
// apart by an isolate of its own, so that it cannot reorder what comes around it.
export function isolated(name) {
  return `\u2068${name}\u2069`;
}

// The name a received file was stored under: the last part of its local path.
export function storedName(path) {
  return plainName(String(path).split(/[\\/]/).at(-1));
}
