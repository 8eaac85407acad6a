// Keys by physical code; a key without one is typed as text.
const META_CONTROL = {
  MetaLeft: "ControlLeft",
  ControlLeft: "MetaLeft",
  MetaRight: "ControlRight",
  ControlRight: "MetaRight",
};

// Between a macOS computer and another system Command and Control trade places.
export function swapsMetaControl(localOs, hostOs) {
  return (localOs === "macOS") !== (hostOs === "macOS");
}

export function remoteCode(code, swap) {
  return swap && Object.hasOwn(META_CONTROL, code) ? META_CONTROL[code] : code;
}

export function hasCode(code) {
  return typeof code === "string" && code !== "" && code !== "Unidentified";
}

// A text of one UTF-16 code unit, which a key without a code can type.
export function singleUnit(value) {
  return typeof value === "string" && value.length === 1;
}

const TYPING_TAGS = new Set(["INPUT", "SELECT", "TEXTAREA", "BUTTON"]);

// Keys aimed at the page's own controls stay with the page.
export function belongsToPage(target) {
  return Boolean(target && TYPING_TAGS.has(target.tagName));
}
