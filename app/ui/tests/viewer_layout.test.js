// The viewer window's own markup and styles, laid out in a frame that runs none of its script:
// what a person sees must not be covered by what the page puts over it.
import { done, table } from "./harness.js";

function viewerWithoutScript() {
  const frame = document.createElement("iframe");
  frame.sandbox = "allow-same-origin";
  frame.style.cssText = "width: 860px; height: 640px; border: 0";
  document.body.prepend(frame);
  return new Promise((resolve) => {
    frame.addEventListener("load", () => resolve(frame.contentDocument), { once: true });
    frame.src = "../viewer.html";
  });
}

function overlaps(a, b) {
  return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

// A toast as icons.js shows one, in the viewer's document.
function toastIn(viewer) {
  const box = viewer.createElement("div");
  box.className = "toasts";
  const item = viewer.createElement("div");
  item.className = "toast";
  item.textContent = "Mensaje: una línea de chat bastante larga para ocupar todo el ancho de un aviso";
  box.append(item);
  viewer.body.append(box);
  return box;
}

const viewer = await viewerWithoutScript();
await table("toasts", [
  { name: "clear of the chat field with the chat panel open", panel: "view-chat", covered: "chat-form", expect: false },
  { name: "clear of the files panel", panel: "view-files", covered: "view-files", expect: false },
], async ({ panel, covered }) => {
  viewer.getElementById("side").hidden = false;
  for (const view of viewer.querySelectorAll(".side-view")) view.hidden = view.id !== panel;
  const box = toastIn(viewer);
  const result = overlaps(box.firstChild.getBoundingClientRect(), viewer.getElementById(covered).getBoundingClientRect());
  box.remove();
  return result;
});
await done();
