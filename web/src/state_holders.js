// Hands the page's state to every module that reads or changes it. Such a
// module keeps it in `let state = null;` and exports an `init` that takes
// it; it belongs in the list below (state_holders.test.js checks).

import { init as initBookmarks } from "./bookmarks.js";
import { init as initDownloads } from "./downloads.js";
import { init as initDraw } from "./draw.js";
import { init as initFolderPicker } from "./folder_picker.js";
import { init as initFolderTree } from "./folder_tree.js";
import { init as initFollow } from "./follow.js";
import { init as initFragment } from "./fragment.js";
import { init as initGeometry } from "./geometry.js";
import { init as initHighlight } from "./highlight.js";
import { init as initLines } from "./lines.js";
import { init as initLogFiles } from "./log_files.js";
import { init as initLogSources } from "./log_sources.js";
import { init as initNavigation } from "./navigation.js";
import { init as initOpening } from "./opening.js";
import { init as initRecentFiles } from "./recent_files.js";
import { init as initSearch } from "./search.js";
import { init as initSettingsDialog } from "./settings_dialog.js";
import { init as initSourceCommon } from "./source_common.js";
import { init as initSourceList } from "./source_list.js";
import { init as initSourcesStart } from "./sources_start.js";
import { init as initStartup } from "./startup.js";
import { init as initTabs } from "./tabs.js";
import { init as initToolbar } from "./toolbar.js";
import { init as initViewPrefs } from "./view_prefs.js";
import { init as initWholeLine } from "./whole_line.js";

const INITS = [
  initBookmarks, initDownloads, initDraw, initFolderPicker, initFolderTree,
  initFollow, initFragment, initGeometry, initHighlight, initLines,
  initLogFiles, initLogSources, initNavigation, initOpening, initRecentFiles,
  initSearch, initSettingsDialog, initSourceCommon, initSourceList,
  initSourcesStart, initStartup, initTabs, initToolbar, initViewPrefs,
  initWholeLine
];

// Gives `state` (state.js: createState) to every module that keeps it,
// once, before the page starts.
export function handOutState(state) {
  for (const init of INITS) init(state);
}
