// What both windows' scripts build their pages with.
export const $ = (id) => document.getElementById(id);

// The time of day as the pages show it (es-ES, two-digit hour and minute).
export const clock = new Intl.DateTimeFormat("es-ES", { hour: "2-digit", minute: "2-digit" });

export function el(tag, className, text) {
  const node = document.createElement(tag);
  if (className) node.className = className;
  if (text !== undefined) node.textContent = text;
  return node;
}
