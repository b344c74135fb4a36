#!/usr/bin/env python3
"""Holds every module's #include lines to its CMake DEPS and to docs/modules.md.

For each library built by tarnwick_module() under src/:
  - the modules and libraries its files include are exactly the ones its
    DEPS list (Threads::Threads excepted: it is not named by a header);
  - each module it uses comes before it in the build order (TARNWICK_MODULES
    in src/CMakeLists.txt, which is also the order of docs/modules.md);
  - what it uses is in its "May use" column and nothing in its "Never uses"
    column.
For every other target (tests, test helpers, executables), each header it
includes belongs to a library it links, directly or through another one.

A module's files are the sources its CMakeLists.txt lists and the headers of
its folder; a header of the folder that only test sources reach belongs to
those tests. Prints one line per difference and exits 1, or prints nothing
and exits 0.

Usage: scripts/check-includes.py [--print] [SOURCE_ROOT]
  --print  also list what each module's files include
"""

import os
import re
import sys

# Headers of other libraries and the CMake target that provides each. The
# first prefix that matches wins; standard headers match none.
LIBRARY_HEADERS = [
    ("boost/json", "Boost::json"),
    ("boost/url", "Boost::url"),
    ("boost/", "Boost::headers"),
    ("curl/", "CURL::libcurl"),
    ("libssh/", "ssh"),
    ("openssl/", "OpenSSL::Crypto"),
    ("re2/", "PkgConfig::RE2"),
    ("utf8proc.h", "PkgConfig::UTF8PROC"),
    ("crypt.h", "PkgConfig::LIBXCRYPT"),
    ("systemd/", "PkgConfig::SYSTEMD"),
    ("gtest/", "GTest::gtest"),
    ("gmock/", "GTest::gmock"),
    ("benchmark/", "benchmark::benchmark"),
]
LIBRARY_TARGETS = {target for _, target in LIBRARY_HEADERS}
# Linked for the C library's threads, which no header names.
UNCHECKED_LINKS = {"Threads::Threads"}
# What tarnwick_test() links into every test besides its DEPS.
TEST_LINKS = ["GTest::gtest", "GTest::gmock", "GTest::gtest_main"]

INCLUDE_RE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]', re.M)
# A header named so is a test helper wherever it lives; product code never
# includes one.
TEST_HELPER_RE = re.compile(r"(^|_)test(_|\.)|fixture")
SOURCE_SUFFIXES = (".cpp", ".cc")
HEADER_SUFFIXES = (".h", ".hpp")


class Target:
    def __init__(self, name, kind, folder, cmake_file):
        self.name = name
        self.kind = kind  # "module", "test", "library" or "executable"
        self.folder = folder  # the module folder, e.g. "engine"
        self.cmake_file = cmake_file
        self.sources = []  # paths relative to src/
        self.links = []

    @property
    def module(self):
        return self.name[len("tarnwick_"):] if self.kind == "module" else None


# --- CMake ------------------------------------------------------------------

def cmake_commands(text):
    """Yields (command, [arguments]) of a CMakeLists.txt, comments removed."""
    text = re.sub(r"#[^\n]*", "", text)
    pos = 0
    command_re = re.compile(r"([A-Za-z_][A-Za-z0-9_]*)\s*\(")
    while True:
        match = command_re.search(text, pos)
        if not match:
            return
        depth, i, start = 1, match.end(), match.end()
        in_quote = False
        while i < len(text) and depth:
            c = text[i]
            if c == '"':
                in_quote = not in_quote
            elif not in_quote and c == "(":
                depth += 1
            elif not in_quote and c == ")":
                depth -= 1
            i += 1
        args = re.findall(r'"[^"]*"|[^\s()]+', text[start:i - 1])
        yield match.group(1), [a.strip('"') for a in args]
        pos = i


def split_keywords(args, keywords):
    """Splits function arguments at keywords: {keyword: [values]}."""
    out, current = {None: []}, None
    for arg in args:
        if arg in keywords:
            current = arg
            out.setdefault(current, [])
        else:
            out[current].append(arg)
    return out


def read_targets(src, errors):
    targets = {}
    for folder in sorted(os.listdir(src)):
        cmake_file = os.path.join(src, folder, "CMakeLists.txt")
        if not os.path.isfile(cmake_file):
            continue
        rel_cmake = os.path.relpath(cmake_file, os.path.dirname(src))
        with open(cmake_file, encoding="utf-8") as f:
            commands = list(cmake_commands(f.read()))
        for command, args in commands:
            if not args:
                continue
            target = None
            if command in ("tarnwick_module", "tarnwick_test"):
                parts = split_keywords(args[1:], {"SOURCES", "DEPS", "LABELS"})
                if command == "tarnwick_module":
                    target = Target("tarnwick_" + args[0], "module", folder, rel_cmake)
                else:
                    target = Target(args[0], "test", folder, rel_cmake)
                    target.links.extend(TEST_LINKS)
                target.links.extend(parts.get("DEPS", []))
                files = parts.get("SOURCES", [])
            elif command in ("add_library", "add_executable"):
                kind = "library" if command == "add_library" else "executable"
                target = Target(args[0], kind, folder, rel_cmake)
                files = [a for a in args[1:] if a not in
                         ("STATIC", "SHARED", "OBJECT", "INTERFACE", "EXCLUDE_FROM_ALL")]
            elif command == "target_link_libraries":
                if args[0] in targets:
                    targets[args[0]].links.extend(
                        a for a in args[1:] if a not in ("PUBLIC", "PRIVATE", "INTERFACE"))
                continue
            else:
                continue
            for file in files:
                if "$" in file:
                    continue  # generated at build time
                target.sources.append(os.path.normpath(os.path.join(folder, file)))
            if target.name in targets:
                errors.append(f"{rel_cmake}: target {target.name} is defined twice")
            targets[target.name] = target
    return targets


def read_module_order(src, errors):
    with open(os.path.join(src, "CMakeLists.txt"), encoding="utf-8") as f:
        for command, args in cmake_commands(f.read()):
            if command == "set" and args and args[0] == "TARNWICK_MODULES":
                return args[1:]
    errors.append("src/CMakeLists.txt: TARNWICK_MODULES is not set")
    return []


# --- docs/modules.md --------------------------------------------------------

class DocRow:
    def __init__(self, module, line, may, never):
        self.module = module
        self.line = line
        self.may = may
        self.never = never


def backticked(cell):
    return set(re.findall(r"`([^`]+)`", cell))


EVERY_MODULE = "Every module never uses:"


def read_module_doc(path, errors):
    """The rows of the table under "## Modules" (module, job, may, never) and
    what every module never uses (the paragraph that begins EVERY_MODULE)."""
    rows, never = [], set()
    if not os.path.isfile(path):
        errors.append("docs/modules.md is missing")
        return rows, never
    with open(path, encoding="utf-8") as f:
        lines = f.read().split("\n")
    in_section = False
    for index, line in enumerate(lines):
        if line.startswith(EVERY_MODULE):
            end = index
            while end < len(lines) and lines[end].strip():
                end += 1
            never |= backticked(" ".join(lines[index:end]))
        elif line.startswith("## "):
            in_section = line.strip() == "## Modules"
        elif in_section and line.startswith("|"):
            cells = [c.strip() for c in line.strip().strip("|").split("|")]
            names = backticked(cells[0])
            if len(cells) == 4 and len(names) == 1:  # not the heading row or its rule
                never_names = cells[3].split(": ")[0]  # the reason follows a colon
                rows.append(DocRow(names.pop(), index + 1, backticked(cells[2]),
                                   backticked(never_names)))
    if not rows:
        errors.append("docs/modules.md: no table of modules under \"## Modules\"")
    return rows, never


# --- Includes ---------------------------------------------------------------

def read_includes(path):
    with open(path, encoding="utf-8", errors="replace") as f:
        text = f.read()
    out = []
    for match in INCLUDE_RE.finditer(text):
        number = text.count("\n", 0, match.start()) + 1
        out.append((number, match.group(1), match.group(2)))
    return out


def is_test_helper(header):
    return bool(TEST_HELPER_RE.search(os.path.basename(header)))


def library_of(header):
    for prefix, target in LIBRARY_HEADERS:
        if header.startswith(prefix):
            return target
    return None


def read_files(src, folders):
    """Every source and header of the module folders: {path: includes}."""
    files = {}
    for folder in sorted(folders):
        for dirpath, _, names in os.walk(os.path.join(src, folder)):
            for name in names:
                if name.endswith(SOURCE_SUFFIXES + HEADER_SUFFIXES):
                    path = os.path.relpath(os.path.join(dirpath, name), src)
                    files[path] = read_includes(os.path.join(src, path))
    return files


def reach(files, start, follow):
    """The files reached from start through quoted includes that follow() takes."""
    seen, pending = set(), list(start)
    while pending:
        path = pending.pop()
        if path in seen or path not in files:
            continue
        seen.add(path)
        for _, kind, header in files[path]:
            if kind == '"' and header in files and follow(header):
                pending.append(header)
    return seen


def assign_owners(targets, modules, files, errors):
    """Who owns each file: {path: {target names}}.

    A library owns its sources and the headers of its folder they reach; a
    module also owns the headers of its folder that other libraries include,
    or that nobody includes, unless they are named as test helpers. The rest
    is test-only: a test owns its sources and the test-only headers they
    reach, wherever those live."""
    for target in targets.values():
        for path in target.sources:
            if path not in files:
                errors.append(f"{target.cmake_file}: {target.name} lists {path}, which does not exist")
    owners = {}
    for target in targets.values():
        if target.kind in ("module", "library"):
            in_folder = lambda header, folder=target.folder: header.split("/")[0] == folder
            for path in reach(files, target.sources, in_folder):
                owners.setdefault(path, set()).add(target.name)
    claimed = list(owners)
    while claimed:
        for _, kind, header in files[claimed.pop()]:
            folder = header.split("/")[0]
            if (kind == '"' and header in files and header not in owners and folder in modules
                    and not is_test_helper(header)):
                owners[header] = {modules[folder].name}
                claimed.append(header)
    library_owned = set(owners)
    for target in targets.values():
        if target.kind in ("test", "executable"):
            for path in reach(files, target.sources, lambda header: header not in library_owned):
                owners.setdefault(path, set()).add(target.name)
    for path in files:
        folder = path.split("/")[0]
        if path in owners:
            continue
        if path.endswith(SOURCE_SUFFIXES):
            errors.append(f"src/{path}: no target in src/{folder}/CMakeLists.txt builds it")
        elif folder in modules and not is_test_helper(path):
            owners[path] = {modules[folder].name}
    return owners


def what_it_uses(target, own, files, owners, folders):
    """{target or library: the first (file, line, header) of its use}."""
    used = {}
    for path in own:
        for number, kind, header in files[path]:
            where = (path, number, header)
            if kind == '"' and header.split("/")[0] in folders:
                for owner in sorted(owners.get(header, set())):
                    if target.name not in owners[header]:
                        used.setdefault(owner, where)
            elif kind == "<" and library_of(header):
                used.setdefault(library_of(header), where)
    return used


def linked_closure(targets, name):
    """The targets a target links, directly or through the ones it links."""
    out, pending = set(), list(targets[name].links)
    while pending:
        link = pending.pop()
        if link not in out:
            out.add(link)
            if link in targets:
                pending.extend(targets[link].links)
    return out


def check_linked(target, used, targets, owners, errors):
    """A test, test library or executable links what it includes."""
    linked = linked_closure(targets, target.name)
    for owner, (path, number, header) in sorted(used.items()):
        if not (owners.get(header, {owner}) & linked):
            errors.append(
                f"src/{path}:{number}: {target.name} includes \"{header}\" but links "
                f"nothing that brings {owner} ({target.cmake_file})")


def check_module(target, own, used, tree, errors):
    """A module's DEPS are what it includes, in the build order, as its row
    of docs/modules.md allows."""
    targets, files, owners = tree["targets"], tree["files"], tree["owners"]
    module = target.module
    dep_targets = {d for d in target.links if d.startswith("tarnwick_")}
    dep_libraries = {d for d in target.links if not d.startswith("tarnwick_")} - UNCHECKED_LINKS
    for path in own:
        for number, kind, header in files[path]:
            if kind == '"' and is_test_helper(header) and target.name not in owners.get(header, ()):
                errors.append(
                    f"src/{path}:{number}: {module} includes \"{header}\", a test helper; "
                    f"product code never includes one")
    for owner, (path, number, header) in sorted(used.items()):
        if is_test_helper(header):
            continue
        if owner in targets and targets[owner].kind != "module":
            errors.append(
                f"src/{path}:{number}: {module} includes \"{header}\", which only the tests "
                f"of {targets[owner].folder} use ({owner}); product code never includes it")
        elif owner not in target.links:
            errors.append(
                f"src/{path}:{number}: {module} includes \"{header}\" but the DEPS of "
                f"{target.name} in {target.cmake_file} do not list {owner}")
    for dep in sorted(dep_libraries - LIBRARY_TARGETS):
        errors.append(
            f"{target.cmake_file}: {target.name} links {dep}, which scripts/check-includes.py "
            f"does not know: add its headers to LIBRARY_HEADERS")
    for dep in sorted((dep_targets | (dep_libraries & LIBRARY_TARGETS)) - set(used)):
        what = f"a header of {dep[len('tarnwick_'):]}" if dep in dep_targets else "its headers"
        errors.append(
            f"{target.cmake_file}: the DEPS of {target.name} list {dep}, but no file of "
            f"{module} includes {what}")

    position = tree["position"]
    uses = {targets[o].module for o in used if o in targets and targets[o].kind == "module"}
    libraries = {o for o in used if o not in targets}
    if tree["show"]:
        print(f"{module}: {' '.join(sorted(uses, key=lambda m: position.get(m, -1)))}"
              f" | {' '.join(sorted(libraries))}")
    for other in sorted(uses):
        if position.get(other, -1) >= position.get(module, -1):
            path, number, header = used["tarnwick_" + other]
            errors.append(
                f"src/{path}:{number}: {module} includes \"{header}\", but {other} comes "
                f"after {module} in TARNWICK_MODULES (src/CMakeLists.txt): a module uses "
                f"only modules before it")
    row = tree["rows"].get(module)
    if row is None:
        errors.append(f"docs/modules.md: module {module} has no row in the table of modules")
        return
    for other in sorted(uses | libraries):
        path, number, header = used[other if other in libraries else "tarnwick_" + other]
        if other in tree["never"]:
            errors.append(
                f"src/{path}:{number}: {module} includes \"{header}\", but docs/modules.md "
                f"says every module never uses {other}")
        elif other in row.never:
            errors.append(
                f"src/{path}:{number}: {module} includes \"{header}\", but docs/modules.md:"
                f"{row.line} says {module} never uses {other}")
        elif other not in row.may:
            errors.append(
                f"src/{path}:{number}: {module} includes \"{header}\", but {other} is not in "
                f"the \"May use\" column of {module} (docs/modules.md:{row.line}); add it "
                f"there if the design allows it")


def check_order(order, modules, doc, errors):
    """Every module is in TARNWICK_MODULES and has its row, in that order."""
    for row in doc:
        if row.module not in modules:
            errors.append(f"docs/modules.md:{row.line}: {row.module} is no module of src/")
    for m in sorted(set(modules) - set(order)):
        errors.append(f"src/CMakeLists.txt: module {m} is not in TARNWICK_MODULES")
    built = [m for m in order if m in modules]
    documented = [row.module for row in doc if row.module in modules]
    if set(documented) >= set(built) and documented != built:
        errors.append(
            "docs/modules.md: the modules are not in the order of TARNWICK_MODULES "
            f"(src/CMakeLists.txt): {' '.join(built)}")


def main():
    args = sys.argv[1:]
    show = "--print" in args
    args = [a for a in args if a != "--print"]
    root = os.path.abspath(args[0] if args else os.path.join(os.path.dirname(__file__), ".."))
    src = os.path.join(root, "src")
    errors = []
    order = read_module_order(src, errors)
    targets = read_targets(src, errors)
    doc, never = read_module_doc(os.path.join(root, "docs", "modules.md"), errors)
    modules = {t.module: t for t in targets.values() if t.kind == "module"}
    folders = set(modules) | {t.folder for t in targets.values()}
    files = read_files(src, folders)
    owners = assign_owners(targets, modules, files, errors)
    tree = {"targets": targets, "files": files, "owners": owners, "show": show,
            "position": {m: i for i, m in enumerate(order)},
            "rows": {row.module: row for row in doc}, "never": never}

    for target in sorted(targets.values(), key=lambda t: t.name):
        own = [path for path, names in sorted(owners.items()) if target.name in names]
        used = what_it_uses(target, own, files, owners, folders)
        if target.kind == "module":
            check_module(target, own, used, tree, errors)
        else:
            check_linked(target, used, targets, owners, errors)
    check_order(order, modules, doc, errors)

    for error in errors:
        print(error)
    if errors:
        print(f"check-includes: {len(errors)} difference(s) between the includes, the DEPS "
              "and docs/modules.md")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
