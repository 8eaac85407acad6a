// The received-files folder: the back end adds the product folder to the chosen one.
const PRODUCT_FOLDER = "TERVALO Remote";
const PRODUCT_SUFFIX = /[\\/]TERVALO Remote$/;

// The chosen folder behind an effective download folder.
export function chosenFolder(effective) {
  return effective.replace(PRODUCT_SUFFIX, "");
}

// The folder that will really be used for a chosen one.
export function effectiveFolder(chosen) {
  const sep = chosen.includes("\\") ? "\\" : "/";
  return chosen.endsWith(sep) ? chosen + PRODUCT_FOLDER : chosen + sep + PRODUCT_FOLDER;
}
