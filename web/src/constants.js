// Constants

export const MAX_OPEN_TABS = 10;        // open logs; the service log may always open
export const MAX_MARKERS = 5;           // bookmarks per log
export const WHEEL_DELTA = 3;           // lines per mouse-wheel step
export const HASH_SEP = "|";            // inside an address-fragment entry
export const FOLLOW_MARK = "f";         // last part of the fragment entry of a followed log
export const LOG_LEVEL_CLASSES = { D: "tw-level-D", I: "tw-level-I", W: "tw-level-W", E: "tw-level-E", F: "tw-level-F" };
export const SLIDER_MAX = 1000;         // slider positions are thousandths of the file

export const REST = "/tarnwick/rest/";
export const LOGIN_PAGE = "/tarnwick/login";
export const KEEP_ALIVE_MS = 30000;     // a WebSocket keep-alive, well inside the server's idle limit
export const RECONNECT_MS = 5000;       // a dropped follow reconnects after this pause
export const FOLLOW_FAILED_CLOSE = 1011; // the close code of a follow whose log could not be read any more
export const SLIDER_DEBOUNCE_MS = 300;  // a drag sends a seek when it pauses, not one per pixel
export const RESIZE_DEBOUNCE_MS = 500;  // re-measure once the window has settled
export const FRAGMENT_LINES_MS = 750;   // paging updates the address at most this often
export const SCREEN_MARGIN_PX = 8;      // the log area's top margin and a little air above the footer
export const MAX_FRAGMENT_ENTRIES = 100; // a longer address fragment is cut here before parsing
export const SERVICE_LOG_LABEL = "Messages"; // the service log's tab: what went wrong for the users of the pages
export const HIGHLIGHT_TIMEOUT_MS = 250; // a regular expression that takes longer highlights nothing
export const MAX_REASON_CHARS = 200;   // a reason from the server shown in the search bar is cut here
export const MIN_PANEL_ROWS = 4;        // a whole line's panel is never lower than this, even under the last row
export const PANEL_MARGIN_PX = 8;       // between a whole line's panel and the bottom of the log area
export const BOOKMARKS_KEY_PREFIX = "tarnwick.bookmarks."; // browser storage, one entry per log
export const BOOKMARK_TEXT_CHARS = 200; // a stored bookmark keeps this much of its line, for the menu
export const RATE_WINDOW_MS = 5000;     // a download's rate is averaged over this much of its progress
export const RATE_MIN_SPAN_MS = 2000;   // ...and shown once it spans this much: servers send in bursts
