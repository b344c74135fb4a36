/*
 * Tarnwick dashboard script.
 *
 * The page's start-up data is Tarnwick.Curr (js/res.js). The log view, the
 * source list and the dialogs come with the dashboard client; until then
 * this script only marks the page as ready and shows the host name it was
 * given.
 */
(function () {
  "use strict";

  function start() {
    var curr = (typeof Tarnwick !== "undefined" && Tarnwick.Curr) || {};
    if (curr.p !== "dashb") {
      return;
    }
    var host = document.getElementById("hostName");
    if (host && curr.hostname) {
      host.textContent = curr.hostname;
    }
    document.body.setAttribute("data-ready", "true");
  }

  if (document.readyState === "loading") {
    document.addEventListener("DOMContentLoaded", start);
  } else {
    start();
  }
})();
