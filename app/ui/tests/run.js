// Loads the test module of this page (<page>.test.js); a module that fails to load or throws
// outside its cases still ends the page, as failed.
import { page, stopped } from "./harness.js";

import(`./${page}.test.js`).catch(stopped);
