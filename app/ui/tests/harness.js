// Runs tables of cases in the page and reports each result to the shell as "test_result"
// {name, ok, detail}; the last report is named "<page>: done", <page> being the file name without ".html".
const shell = window.__shell;
export const page = location.pathname.replace(/^.*\//, "").replace(/\.html$/, "");
let passed = 0;
let failed = 0;

function show(name, ok, detail) {
  const row = document.createElement("li");
  row.textContent = `${ok ? "ok" : "FAIL"}  ${name}${detail ? `: ${detail}` : ""}`;
  row.className = ok ? "ok" : "fail";
  document.getElementById("results")?.append(row);
}

export async function report(name, ok, detail = "") {
  if (ok) passed += 1;
  else failed += 1;
  show(name, ok, detail);
  if (shell) await shell.invoke("test_result", { name, ok, detail });
  else console.log(ok ? "ok" : "FAIL", name, detail);
}

export function same(actual, expected) {
  return JSON.stringify(actual) === JSON.stringify(expected);
}

export async function expectEqual(name, actual, expected) {
  const ok = same(actual, expected);
  await report(name, ok, ok ? "" : `expected ${JSON.stringify(expected)}, got ${JSON.stringify(actual)}`);
}

// Each case: {name, ...}; run(case) gives the actual value, compared with case.expect.
export async function table(title, cases, run) {
  for (const c of cases) {
    try {
      await expectEqual(`${title}: ${c.name}`, await run(c), c.expect);
    } catch (error) {
      await report(`${title}: ${c.name}`, false, `threw ${error}`);
    }
  }
}

export async function done() {
  await report(`${page}: done`, failed === 0, `${passed} passed, ${failed} failed`);
}

// The page's tests stopped outside any case (a module that did not load, a throw at its top level).
export async function stopped(error) {
  await report(`${page}: done`, false, `stopped after ${passed} passed, ${failed} failed: ${error}`);
}
