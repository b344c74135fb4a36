// The page's state, handed over once at start-up (state_holders.js).
let state = null;
export function init(pageState) { state = pageState; }

// Source list, settings dialog, folder picker, recent files,
// view preferences
//
// The new-file tab lists the sources of the settings in one of two
// presentations (cards, or table rows in the classic view). Every item is
// an element .tw-source with data-id = the source's hash id ("log" for the
// service log); a single file opens through .tw-open, a folder or pattern
// offers its files in select.tw-files and lists them again with
// .tw-refresh. The settings dialog edits the sources and the login; its
// folder picker browses this machine through the files endpoint. All of
// it builds elements and sets their text: nothing from the server is
// parsed as markup.

export const IMAGES = "/tarnwick/images/";
export const SERVICE_LOG_FOLDER = "/tarnwick/log/"; // how the service log's place reads on its item
export const LISTING_RETRY_MS = 1000;   // a listing that is not ready yet is asked for again after this
export const LISTING_REDRAW_MS = 1000;  // a local listing is quick: its spinner stays this long so the refresh is seen
export const SHORT_PATH_CHARS = 15;     // a folder's path beside its drop-down keeps its last characters
export const RECENT_PATH_CHARS = 70;    // a recent file's path in the menu keeps its last characters
export const SAVED_CLOSE_MS = 700;      // "Saved!" stays readable this long before the dialog closes
export const PICKER_SCROLL_MS = 500;    // the picker scrolls to its selection once the dialog has settled
export const PICKER_SLIDE_MS = 200;     // expanding and collapsing a folder
export const PICKER_TYPING_MS = 500;    // typing in the picker's path box selects once this pause has passed
export const MAX_PORT_NUMBER = 2147483647; // a larger number is no port the server can store
export const ELLIPSIS = "\u2026";


export function faIcon(classes) {
  return $("<i aria-hidden=\"true\">").addClass(classes);
}

export function picture(name, size, className) {
  return $("<img alt=\"\">").attr({ src: IMAGES + name, width: size, height: size }).addClass(className || "");
}

// The last max characters of value, with a leading ellipsis when cut.
export function tailOf(value, max) {
  return value.length > max ? ELLIPSIS + value.substring(value.length - max) : value;
}

export function hasSources() {
  return state.settings.logDescriptors.length > 0;
}

// Without sources there is nothing to put in a table: the cards show the
// welcome card instead, whatever the preference says.
export function classicViewShown() {
  return state.pref.viewMode === "classic" && hasSources();
}
