// The connect form's ID field and its messages.
import { groupId } from "./icons.js";

// Regroups the field's text and keeps the caret after the same number of digits.
export function regroupKeepingCaret(value, caret) {
  const digitsBefore = Math.min(value.slice(0, caret).replace(/\D/g, "").length, 9);
  const grouped = groupId(value);
  let pos = 0;
  for (let seen = 0; pos < grouped.length && seen < digitsBefore; pos += 1) {
    if (/\d/.test(grouped[pos])) seen += 1;
  }
  return { value: grouped, caret: pos };
}

// The error of a target ID, or "" when it can be tried.
export function targetError(digits, ownId) {
  if (digits.length !== 9) return "El ID tiene 9 cifras.";
  if (ownId !== undefined && ownId !== null && digits === String(ownId)) return "Ese es el ID de este mismo equipo.";
  return "";
}

export function withFullStop(text) {
  return text.endsWith(".") ? text : `${text}.`;
}
