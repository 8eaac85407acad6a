// Remote names shown for a decision (approval) lose the characters that could hide or reorder
// what the person reads: C0/C1 controls and the bidirectional marks, embeddings and isolates.
const HIDDEN_OR_REORDERING = /[\u0000-\u001F\u007F-\u009F\u061C\u200E\u200F\u202A-\u202E\u2066-\u2069]/g;

export function plainName(text) {
  return String(text ?? "").replace(HIDDEN_OR_REORDERING, "");
}
