#!/usr/bin/env python3
"""Cases of scripts/check-includes.py on a small tree of three modules.

Each case changes the tree and names the difference the check must report.
Run: python3 scripts/check_includes_test.py
"""

import os
import subprocess
import sys
import tempfile
import unittest

CHECK = os.path.join(os.path.dirname(os.path.abspath(__file__)), "check-includes.py")

# base <- store <- app; app also links libcurl; base has a test-only helper.
TREE = {
    "src/CMakeLists.txt": "set(TARNWICK_MODULES\n  base store app)\n",
    "src/base/CMakeLists.txt":
        "tarnwick_module(base SOURCES a.cpp)\n"
        "tarnwick_test(base_test SOURCES a_test.cpp DEPS tarnwick_base)\n",
    "src/base/a.h": "#pragma once\n#include <string>\n",
    "src/base/a.cpp": '#include "base/a.h"\n',
    "src/base/test_util.h": '#pragma once\n#include "base/a.h"\n',
    "src/base/a_test.cpp": '#include "base/test_util.h"\n#include <gtest/gtest.h>\n',
    "src/store/CMakeLists.txt":
        "# The store.\n"
        "tarnwick_module(store\n  SOURCES s.cpp\n  DEPS tarnwick_base Threads::Threads)\n"
        "tarnwick_test(store_test SOURCES s_test.cpp DEPS tarnwick_store)\n",
    "src/store/s.h": '#pragma once\n#include "base/a.h"\n',
    "src/store/s.cpp": '#include "store/s.h"\n',
    "src/store/s_test.cpp": '#include "store/s.h"\n#include "base/test_util.h"\n',
    "src/app/CMakeLists.txt": "tarnwick_module(app SOURCES m.cpp DEPS tarnwick_store CURL::libcurl)\n",
    "src/app/m.h": "#pragma once\n",
    "src/app/m.cpp": '#include "app/m.h"\n#include "store/s.h"\n#include <curl/curl.h>\n',
    "docs/modules.md":
        "# Modules\n\nEvery module never uses: `GTest::gtest`, `GTest::gmock`\n(tests only).\n\n"
        "## Modules\n\n"
        "| Module | Job | May use | Never uses |\n|---|---|---|---|\n"
        "| `base` | helpers | nothing | — |\n"
        "| `store` | a store | `base`, `PkgConfig::RE2` | `CURL::libcurl`: no network |\n"
        "| `app` | the app | `base`, `store`, `CURL::libcurl` | `base`: through the store only |\n",
}

# (case, {file: new text, or "+text" to append}, what the check must print;
# None when it must pass)
CASES = [
    ("the tree as it is", {}, None),
    ("an include its DEPS do not list",
     {"src/store/s.cpp": "+#include <re2/re2.h>\n"},
     'src/store/s.cpp:2: store includes "re2/re2.h" but the DEPS of tarnwick_store in '
     "src/store/CMakeLists.txt do not list PkgConfig::RE2"),
    ("an include in a header its DEPS do not list",
     {"src/app/m.h": '+#include "base/a.h"\n'},
     'src/app/m.h:2: app includes "base/a.h" but the DEPS of tarnwick_app'),
    ("DEPS that list a module nothing includes",
     {"src/app/m.cpp": '#include "app/m.h"\n#include <curl/curl.h>\n'},
     "src/app/CMakeLists.txt: the DEPS of tarnwick_app list tarnwick_store, but no file of app "
     "includes a header of store"),
    ("DEPS that list a library nothing includes",
     {"src/app/m.cpp": '#include "app/m.h"\n#include "store/s.h"\n'},
     "the DEPS of tarnwick_app list CURL::libcurl, but no file of app includes its headers"),
    ("a module that uses one after it",
     {"src/store/s.cpp": '+#include "app/m.h"\n',
      "src/store/CMakeLists.txt": "tarnwick_module(store SOURCES s.cpp DEPS tarnwick_base tarnwick_app)\n"},
     'src/store/s.cpp:2: store includes "app/m.h", but app comes after store in TARNWICK_MODULES'),
    ("a use the module's row forbids",
     {"src/app/m.cpp": '+#include "base/a.h"\n',
      "src/app/CMakeLists.txt":
          "tarnwick_module(app SOURCES m.cpp DEPS tarnwick_base tarnwick_store CURL::libcurl)\n"},
     "docs/modules.md:12 says app never uses base"),
    ("a use the module's row does not allow",
     {"src/base/a.cpp": '+#include <re2/re2.h>\n',
      "src/base/CMakeLists.txt":
          "tarnwick_module(base SOURCES a.cpp DEPS PkgConfig::RE2)\n"
          "tarnwick_test(base_test SOURCES a_test.cpp DEPS tarnwick_base)\n"},
     'but PkgConfig::RE2 is not in the "May use" column of base (docs/modules.md:10)'),
    ("a use no module may make",
     {"src/store/s.h": '+#include <gtest/gtest.h>\n',
      "src/store/CMakeLists.txt": "tarnwick_module(store SOURCES s.cpp DEPS tarnwick_base GTest::gtest)\n"},
     "docs/modules.md says every module never uses GTest::gtest"),
    ("product code that includes a test helper",
     {"src/store/s.cpp": '+#include "base/test_util.h"\n'},
     'src/store/s.cpp:2: store includes "base/test_util.h", a test helper; product code never '
     "includes one"),
    ("a test that includes what it does not link",
     {"src/store/s_test.cpp": '+#include "app/m.h"\n'},
     'src/store/s_test.cpp:3: store_test includes "app/m.h" but links nothing that brings '
     "tarnwick_app"),
    ("a module without a row",
     {"src/docs.md": "", "docs/modules.md":
          "## Modules\n\n| Module | Job | May use | Never uses |\n|---|---|---|---|\n"
          "| `base` | helpers | nothing | — |\n| `store` | a store | `base` | — |\n"},
     "docs/modules.md: module app has no row in the table of modules"),
    ("rows out of the build order",
     {"docs/modules.md":
          "## Modules\n\n| Module | Job | May use | Never uses |\n|---|---|---|---|\n"
          "| `store` | a store | `base` | — |\n| `base` | helpers | nothing | — |\n"
          "| `app` | the app | `store`, `CURL::libcurl` | — |\n"},
     "docs/modules.md: the modules are not in the order of TARNWICK_MODULES"),
    ("a source no target builds",
     {"src/base/orphan.cpp": '#include "base/a.h"\n'},
     "src/base/orphan.cpp: no target in src/base/CMakeLists.txt builds it"),
    ("a listed source that does not exist",
     {"src/base/CMakeLists.txt": "tarnwick_module(base SOURCES a.cpp gone.cpp)\n"},
     "src/base/CMakeLists.txt: tarnwick_base lists base/gone.cpp, which does not exist"),
]


def write_tree(root, changes):
    files = dict(TREE)
    for path, text in changes.items():
        files[path] = files.get(path, "") + text[1:] if text.startswith("+") else text
    for path, text in files.items():
        full = os.path.join(root, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "w", encoding="utf-8") as f:
            f.write(text)


class CheckIncludesTest(unittest.TestCase):
    def test_cases(self):
        for name, changes, expected in CASES:
            with self.subTest(name), tempfile.TemporaryDirectory() as root:
                write_tree(root, changes)
                run = subprocess.run([sys.executable, CHECK, root], capture_output=True, text=True)
                if expected is None:
                    self.assertEqual((run.returncode, run.stdout), (0, ""), name)
                else:
                    self.assertEqual(run.returncode, 1, f"{name}: {run.stdout}")
                    self.assertIn(expected, run.stdout, name)


if __name__ == "__main__":
    unittest.main()
