// Loaded first by a page under test: its shell is the scripted back end its parent made.
window.__shell = window.parent.scriptedShell;
