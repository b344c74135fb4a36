import { REST } from "./constants.js";
import { repaintAll } from "./geometry.js";
import { classicViewShown } from "./source_common.js";
import { drawSourceList } from "./source_list.js";
import { postJson, restFailure, writeFailed } from "./util.js";

// The page's state, handed over once at start-up (state_holders.js).
let state = null;
export function init(pageState) { state = pageState; }

// View preferences

// undo puts the page back as stored when the service refuses the change.
export function sendPreference(value, undo) {
  postJson(REST + "preferences", value).done(function (answer) {
    if (writeFailed(answer)) undo();
  }).fail(function (xhr) { restFailure(xhr); });
}

export function registerViewMenu() {
  $("#toggleColorLines").prop("checked", state.pref.colorLines);
  $("#toggleClassicView").prop("checked", classicViewShown());
  // A switch flips in place: the menu stays open.
  $(".tw-switch-item").on("click", function (e) { e.stopPropagation(); });
  $("#toggleClassicView").on("change", function () {
    var before = state.pref.viewMode;
    state.pref.viewMode = this.checked ? "classic" : "modern";
    drawSourceList();
    sendPreference({ viewMode: state.pref.viewMode }, function () {
      state.pref.viewMode = before;
      $("#toggleClassicView").prop("checked", classicViewShown());
      drawSourceList();
    });
  });
  $("#toggleColorLines").on("change", function () {
    var before = state.pref.colorLines;
    state.pref.colorLines = this.checked;
    sendPreference({ colorLines: String(state.pref.colorLines) }, function () {
      state.pref.colorLines = before;
      $("#toggleColorLines").prop("checked", before);
      repaintAll();
    });
    repaintAll();
  });
  $("#writeFailureClose").on("click", function () { $("#writeFailure").addClass("d-none"); });
}
