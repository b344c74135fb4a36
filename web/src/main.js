import { createState } from "./state.js";
import { handOutState } from "./state_holders.js";
import { start } from "./startup.js";

// Entry: the page's one state is made here and handed to the modules.

function begin() {
  handOutState(createState(typeof Tarnwick !== "undefined" ? Tarnwick : null));
  start();
}

if (document.readyState === "loading") {
  document.addEventListener("DOMContentLoaded", begin);
} else {
  begin();
}
