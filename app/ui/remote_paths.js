// Paths of the host's folders as the host writes them ("" is its top level).
const DRIVE_ROOT = /^[A-Za-z]:\\?$/;
const DRIVE = /^[A-Za-z]:$/;

export function entryPath(currentPath, name, hostOs) {
  if (currentPath === "") return name;
  if (currentPath.endsWith("\\") || currentPath.endsWith("/")) return currentPath + name;
  return currentPath + (hostOs === "Windows" ? "\\" : "/") + name;
}

export function parentPath(path) {
  if (path === "" || path === "/" || DRIVE_ROOT.test(path)) return "";
  const trimmed = path.replace(/[\\/]+$/, "");
  const cut = Math.max(trimmed.lastIndexOf("\\"), trimmed.lastIndexOf("/"));
  if (cut < 0) return "";
  const rest = trimmed.slice(0, cut);
  if (DRIVE.test(rest)) return `${rest}\\`;
  return rest === "" ? "/" : rest;
}
