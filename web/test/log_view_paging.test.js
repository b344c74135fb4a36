// The log view: opening logs, moving through them with keys, buttons, the
// wheel and the slider, long lines, export, restoring tabs from the
// address, and text that looks like markup. Every page drawn is compared
// with the page computed from the file itself, and every move with the
// request the page sent.
"use strict";

const assert = require("node:assert/strict");
const fs = require("node:fs");
const path = require("node:path");
const { after, before, describe, test } = require("node:test");
const { Tarnwick, logHash } = require("./harness");
const logs = require("./logs");

let tw;
const files = {};
const ids = {};
const models = {};
// Rows of a page in the default window, as the page itself measured them
// (the lineCount of its first request), so that every case can run alone.
let H = 0;

before(async () => {
  tw = await Tarnwick.start();
  const dir = tw.logsDir();
  files.levels = logs.write(path.join(dir, "levels.log"), logs.levelsText(2000));
  files.long = logs.write(path.join(dir, "long.log"), logs.longLinesText(60));
  files.text = logs.write(path.join(dir, "text.log"), logs.textText());
  files.multi = path.join(dir, "multi") + "/";
  logs.write(path.join(files.multi, "a.log"), logs.levelsText(300, 5000));
  logs.write(path.join(files.multi, "b.log"), logs.levelsText(300, 7000));
  files.empty = logs.write(path.join(dir, "empty.log"), "");
  files.big = logs.bigLevelsLog(100e6);
  const names = ["levels", "long", "text", "multi", "empty", "big"];
  const saved = await tw.setSources(names.map((n) => files[n]));
  names.forEach((n, i) => (ids[n] = saved[i]));
  for (const n of ["levels", "long", "text"]) models[n] = logs.LogModel.ofFile(files[n]);
  models.b = logs.LogModel.ofFile(path.join(files.multi, "b.log"));
  const view = await tw.openLog(ids.levels);
  H = Number(view.linesRequests()[0].lineCount);
  await view.close();
});

after(async () => {
  if (tw) await tw.stop();
});

// The form every lines request carries, with the parts a move decides.
function linesForm(id, file, from, action, extra = {}) {
  return {
    file,
    id,
    lineCount: String(H),
    from: String(from),
    action,
    search: "",
    regex: "false",
    matchCase: "false",
    wholeWord: "false",
    ...extra,
  };
}

// Run in the page: whether the drawn rows end inside the log area.
function fitsLogArea() {
  const table = document.getElementById("logView").getBoundingClientRect();
  const area = document.getElementById("logArea").getBoundingClientRect();
  return table.bottom <= area.bottom + 1;
}

// Run in the page on a cell: the contrast ratio of its text colour to its
// background (translucent backgrounds laid over white).
function contrastRatio(cell) {
  const rgba = (text) => text.match(/[\d.]+/g).map(Number);
  const style = getComputedStyle(cell);
  const [r, g, b, a = 1] = rgba(style.backgroundColor);
  const background = [r, g, b].map((c) => c * a + 255 * (1 - a));
  const luminance = (rgb) => {
    const [lr, lg, lb] = rgb.map((c) => {
      const v = c / 255;
      return v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4;
    });
    return 0.2126 * lr + 0.7152 * lg + 0.0722 * lb;
  };
  const text = luminance(rgba(style.color).slice(0, 3));
  const back = luminance(background);
  return (Math.max(text, back) + 0.05) / (Math.min(text, back) + 0.05);
}

// The size as the footer shows it: base 1000, one decimal at most.
function sizeText(bytes) {
  const units = ["B", "KB", "MB", "GB", "TB"];
  let value = bytes;
  let unit = 0;
  while (value >= 1000 && unit < units.length - 1) {
    value /= 1000;
    ++unit;
  }
  return `${Math.round(value * 10) / 10} ${units[unit]}`;
}

describe("opening a log", () => {
  test("from the address fragment, at its position, coloured by level", async () => {
    const start = models.levels.readLines(101, 0, false)[100].s;
    const view = await tw.openLog(ids.levels, "", start);
    assert.ok(H >= 10, `a 1280x800 window holds at least 10 rows, got ${H}`);

    const open = view.requests.find((r) => r.name === "openLog");
    assert.equal(open.method, "GET");
    assert.deepEqual(open.query, { file: files.levels, id: ids.levels, skipRecentList: "true" });
    assert.deepEqual(view.linesRequests(), [linesForm(ids.levels, files.levels, start, "forward")]);

    const expected = models.levels.forward(start, H);
    await view.expectDrawn(expected);
    const rows = await view.rows();
    assert.deepEqual(
      rows.map((r) => r.level),
      expected.map((l) => logs.levelOf(l.v)),
      "each row has the class of its level",
    );
    assert.equal(await view.page.textContent("#footerSize"), sizeText(models.levels.size));
    assert.equal(await view.page.textContent("#footerPath"), files.levels);
    assert.equal(await view.activeHash(), logHash(ids.levels));
    assert.equal(await view.linesHeight(), H, "one row per short line");
    await view.close();
  });

  test(
    "a row stays readable at every level, also under the pointer",
    async () => {
      const view = await tw.openLog(ids.levels);
      await view.expectDrawn(models.levels.forward(0, H));
      for (const level of ["D", "I", "W", "E", "F"]) {
        const row = view.page.locator(`#logView tr.tw-level-${level}`).first();
        for (const hovered of [false, true]) {
          if (hovered) await row.hover();
          else await view.page.mouse.move(0, 0);
          const ratio = await row.locator("td.tw-text").evaluate(contrastRatio);
          assert.ok(ratio >= 3, `level ${level}${hovered ? " under the pointer" : ""}: contrast ${ratio.toFixed(2)}`);
        }
      }
      await view.close();
    },
  );

  test("from the source list: a single file, and a file of a folder", async () => {
    const view = await tw.open();
    const opened = await view.expectRequest("openLog", () =>
      view.page.click(`.tw-source[data-id="${ids.levels}"] .tw-open`),
    );
    assert.deepEqual(opened.query, { file: files.levels, id: ids.levels, skipRecentList: "false" });
    await view.waitForLog(logHash(ids.levels));
    await view.expectDrawn(models.levels.forward(0, H));
    assert.deepEqual(view.linesRequests(), [linesForm(ids.levels, files.levels, 0, "forward")]);

    await view.page.click("#newFileTabLink");
    const b = path.join(files.multi, "b.log");
    const second = await view.expectRequest("openLog", () =>
      view.page.selectOption(`.tw-source[data-id="${ids.multi}"] select.tw-files`, "b.log"),
    );
    assert.deepEqual(second.query, { file: b, id: ids.multi, skipRecentList: "false" });
    await view.waitForLog(logHash(ids.multi, "b.log"));
    await view.expectDrawn(models.b.forward(0, H));
    assert.deepEqual(await view.tabHashes(), [logHash(ids.levels), logHash(ids.multi, "b.log")]);
    assert.equal(
      await view.page.textContent(`#logTabs a.nav-link[data-hash="${logHash(ids.multi, "b.log")}"] .tw-tab-label`),
      "b.log",
    );

    // Opening the first one again brings its tab forward: no new tab, no
    // second openLog, its first page fetched again.
    await view.page.click("#newFileTabLink");
    const mark = view.mark();
    const again = await view.expectLines(() => view.page.click(`.tw-source[data-id="${ids.levels}"] .tw-open`));
    assert.deepEqual(again, linesForm(ids.levels, files.levels, 0, "forward"));
    await view.waitForLog(logHash(ids.levels));
    assert.deepEqual(view.since(mark, "openLog"), []);
    assert.deepEqual(await view.tabHashes(), [logHash(ids.levels), logHash(ids.multi, "b.log")]);
    await view.close();
  });

  test("a fragment entry of a source that no longer exists is skipped", async () => {
    const view = await tw.open(`#NoSuchId||0,${logHash(ids.levels)}|0&s=1`);
    await view.waitForLog(logHash(ids.levels));
    await view.expectDrawn(models.levels.forward(0, H));
    assert.deepEqual(await view.tabHashes(), [logHash(ids.levels)]);
    assert.deepEqual(
      view.requests.filter((r) => r.name === "openLog").map((r) => r.query.id),
      [ids.levels],
    );
    await view.close();
  });
});

describe("moving through a log", () => {
  // Each move from the page before it: the request it must send (from as a
  // function of the lines drawn before) and the page that follows.
  const wheel = (deltaY) => async (view) => {
    const box = await view.page.locator("#logArea").boundingBox();
    await view.page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await view.page.mouse.wheel(0, deltaY);
  };
  const key = (name) => (view) => view.page.keyboard.press(name);
  const click = (selector) => (view) => view.page.click(selector);
  const last = (lines) => lines[lines.length - 1];
  const moves = [
    { name: "Page Down", act: key("PageDown"), action: "forward", from: (l) => last(l).e + 1 },
    { name: "Page Down again", act: key("PageDown"), action: "forward", from: (l) => last(l).e + 1 },
    { name: "Page Up", act: key("PageUp"), action: "backward", from: (l) => l[0].s - 1 },
    { name: "Down", act: key("ArrowDown"), action: "forward", from: (l) => l[0].e + 1 },
    { name: "Up", act: key("ArrowUp"), action: "backward", from: (l) => last(l).s - 1 },
    { name: "wheel down", act: wheel(120), action: "forward", from: (l) => l[2].e + 1 },
    { name: "wheel up", act: wheel(-120), action: "backward", from: (l) => l[l.length - 3].s - 1 },
    { name: "next page button", act: click("#nextPage"), action: "forward", from: (l) => last(l).e + 1 },
    { name: "previous page button", act: click("#prevPage"), action: "backward", from: (l) => l[0].s - 1 },
    { name: "End", act: key("End"), action: "end", from: () => -1 },
    { name: "Up at the end", act: key("ArrowUp"), action: "backward", from: (l) => last(l).s - 1 },
    { name: "Home", act: key("Home"), action: "forward", from: () => 0 },
    { name: "last page button", act: click("#lastPage"), action: "end", from: () => -1 },
    { name: "first page button", act: click("#firstPage"), action: "forward", from: () => 0 },
  ];

  test("keys, buttons and the wheel send the right request and draw the right page", async () => {
    const model = models.levels;
    const start = model.readLines(501, 0, false)[500].s;
    const view = await tw.openLog(ids.levels, "", start);
    await view.expectDrawn(model.forward(start, H));
    await view.page.locator("#logView").click();
    for (const move of moves) {
      const before = await view.lines();
      const form = await view.expectLines(() => move.act(view));
      const from = move.from(before);
      assert.deepEqual(form, linesForm(ids.levels, files.levels, from, move.action), move.name);
      const answer = move.action === "end" ? model.end(H) : model[move.action](from, H);
      await view.expectDrawn(answer, move.name);
    }
    await view.close();
  });

  test("at the top, Page Up and Up send nothing", async () => {
    const view = await tw.openLog(ids.levels);
    await view.expectDrawn(models.levels.forward(0, H));
    await view.page.locator("#logView").click();
    const mark = view.mark();
    await view.page.keyboard.press("PageUp");
    await view.page.keyboard.press("ArrowUp");
    await view.page.click("#prevPage");
    // A request that must be sent fences the ones that must not.
    const form = await view.expectLines(() => view.page.keyboard.press("PageDown"));
    assert.deepEqual(view.since(mark, "getLines").map((r) => r.form), [form]);
    assert.equal(form.action, "forward");
    await view.close();
  });

  test("the slider jumps to a position of a 100 MB log, by click and by drag", async () => {
    const size = fs.statSync(files.big).size;
    const view = await tw.openLog(ids.big);
    await view.expectDrawn(logs.linesFrom(files.big, 0, H));
    const track = await view.page.locator("#sliderBox .slider").boundingBox();
    const handle = view.page.locator("#sliderBox .slider-handle").first();

    async function checkJump(form, what) {
      const value = Number(form.from);
      assert.ok(value > 0 && value < 1000, `${what}: slider value ${form.from}`);
      assert.deepEqual(form, linesForm(ids.big, files.big, value, "seek"), what);
      const start = logs.nextLineStartOf(files.big, Math.floor(size / 1000) * value);
      const expected = logs.linesFrom(files.big, start, H);
      await view.expectDrawn(expected, what);
      const shown = Math.floor((expected[expected.length - 1].e / size) * 1000);
      await view.until((v) => document.querySelector("#sliderBox .slider-handle").getAttribute("aria-valuenow") === v, String(shown));
      return value;
    }

    const clicked = await view.expectLines(() =>
      view.page.mouse.click(track.x + track.width / 2, track.y + track.height * 0.4),
    );
    const first = await checkJump(clicked, "click on the track");

    // A drag sends the position where the handle was let go (a slow drag
    // may send some on the way too: the slider waits 300 ms for the next
    // move before it asks).
    const from = await handle.boundingBox();
    await view.page.mouse.move(from.x + from.width / 2, from.y + from.height / 2);
    await view.page.mouse.down();
    for (const f of [0.5, 0.6, 0.7, 0.75]) {
      await view.page.mouse.move(track.x + track.width / 2, track.y + track.height * f, { steps: 3 });
    }
    await view.page.mouse.up();
    const letGo = await handle.getAttribute("aria-valuenow");
    const dragged = await view.expectRecorded("getLines", (r) => r.form.action === "seek" && r.form.from === letGo);
    const second = await checkJump(dragged.form, "drag of the handle");
    assert.ok(second > first, `a drag downwards moves into the file: ${first} then ${second}`);
    await view.close();
  });
});

describe("long lines", () => {
  // Line 0 is short and line 1 longer than the rest of the page, so line 1
  // is cut to (H - 1) rows: its length gives the row width.
  async function openLong() {
    const view = await tw.openLog(ids.long);
    const drawn = await view.lines();
    assert.equal(drawn.length, 2, "a short line and a cut long one");
    const width = drawn[1].text.length / (H - 1);
    assert.ok(Number.isInteger(width) && width >= 40, `the cut line fills whole rows: ${drawn[1].text.length} / ${H - 1}`);
    return { view, width };
  }

  test("a long line wraps over rows and the one reaching the bottom is cut", async () => {
    const model = models.long;
    const { view, width } = await openLong();
    const answer = model.forward(0, H);
    await view.expectDrawn(logs.drawnLines(answer, "forward", H, width));

    // One line down: the long line alone, cut to the whole screen.
    const form = await view.expectLines(() => view.page.keyboard.press("ArrowDown"));
    assert.equal(form.from, String(answer[0].e + 1));
    const alone = logs.drawnLines(model.forward(answer[0].e + 1, H), "forward", H, width);
    assert.equal(alone.length, 1);
    assert.equal(alone[0].text.length, width * H);
    await view.expectDrawn(alone);
    await view.close();
  });

  test(
    "the rows of a wrapped line fit the log area",
    async () => {
      const { view } = await openLong();
      assert.ok(await view.page.evaluate(fitsLogArea), "the page fits the log area");
      await view.close();
    },
  );
});

describe("the file itself", () => {
  test("export downloads the log as it is", async () => {
    const view = await tw.openLog(ids.levels);
    const [download] = await Promise.all([view.page.waitForEvent("download"), view.page.click("#exportLog")]);
    assert.equal(
      await view.page.getAttribute("#exportLog", "href"),
      `/tarnwick/rest/exportLog?file=${encodeURIComponent(files.levels)}&id=${ids.levels}`,
    );
    assert.equal(download.suggestedFilename(), "levels.log");
    assert.ok(fs.readFileSync(await download.path()).equals(fs.readFileSync(files.levels)), "the same bytes");
    await view.close();
  });

  test("UTF-8 text and a line holding markup show as text, and run nothing", async () => {
    const view = await tw.openLog(ids.text);
    await view.expectDrawn(models.text.forward(0, H));
    const rows = await view.rows();
    assert.ok(rows.some((r) => r.text === logs.kMarkupLine), "the markup line, as text");
    assert.equal(await view.page.locator("#logView img, #logView b").count(), 0, "no element from the log");
    // Fillers fill the page below the six lines.
    assert.equal(rows.length, H);
    assert.ok(rows.slice(6).every((r) => r.s === null));

    // The end of a log shorter than the page is the same page, and the
    // slider stays at the top since the first line starts at 0.
    await view.page.locator("#logView").click();
    const form = await view.expectLines(() => view.page.keyboard.press("End"));
    assert.equal(form.action, "end");
    await view.expectDrawn(models.text.end(H));
    assert.equal((await view.rows()).filter((r) => r.s !== null).length, 6);
    assert.equal(await view.page.getAttribute("#sliderBox .slider-handle", "aria-valuenow"), "0");
    await view.close(); // fails on a dialog or a page error
  });

  test("an empty log shows EMPTY and a page of blank rows", async () => {
    const view = await tw.open(`#${logHash(ids.empty)}|0&s=0`);
    await view.page.waitForSelector(`#logTabs a.nav-link.active[data-hash="${logHash(ids.empty)}"]`);
    await view.until(() => document.getElementById("footerSize").textContent === "EMPTY");
    const rows = await view.rows();
    assert.equal(rows.length, H);
    assert.ok(rows.every((r) => r.s === null && r.text === ""), "blank rows only");
    await view.close();
  });
});

describe("the address fragment", () => {
  test("a reload reopens the tabs at their positions", async () => {
    const model = models.levels;
    const view = await tw.openLog(ids.levels);
    // A second tab, then back to the first and two pages down.
    await view.page.click("#newFileTabLink");
    await view.page.click(`.tw-source[data-id="${ids.text}"] .tw-open`);
    await view.waitForLog(logHash(ids.text));
    await view.page.click(`#logTabs a.nav-link[data-hash="${logHash(ids.levels)}"]`);
    await view.waitForLog(logHash(ids.levels));
    await view.page.locator("#logView").click();
    await view.expectLines(() => view.page.keyboard.press("PageDown"));
    await view.expectLines(() => view.page.keyboard.press("PageDown"));
    const position = model.forward(model.forward(model.forward(0, H).at(-1).e + 1, H).at(-1).e + 1, H)[0].s;
    await view.expectDrawn(model.forward(position, H));
    const fragment = `#${logHash(ids.levels)}|${position},${logHash(ids.text)}|0&s=0`;
    await view.until((want) => window.location.hash === want, fragment);

    await view.page.reload();
    await view.page.waitForSelector('body[data-ready="true"]', { state: "attached" });
    await view.waitForLog(logHash(ids.levels));
    assert.deepEqual(await view.tabHashes(), [logHash(ids.levels), logHash(ids.text)]);
    await view.expectDrawn(model.forward(position, H));
    await view.page.click(`#logTabs a.nav-link[data-hash="${logHash(ids.text)}"]`);
    await view.expectDrawn(models.text.forward(0, H));
    await view.close();
  });

  test("in a narrow window the page still fits", async () => {
    const view = await tw.openLog(ids.levels, "", 0, { viewport: { width: 800, height: 700 } });
    const height = Number(view.linesRequests()[0].lineCount);
    assert.ok(height < H, "fewer rows than in the wide window");
    // Lines may wrap at this width: each shown whole but the last, which
    // may be cut.
    const answer = models.levels.forward(0, height);
    await view.until(() => document.querySelector("#logView tr.tw-row[data-s]"));
    const drawn = await view.lines();
    assert.ok(drawn.length > 0 && drawn.length <= height);
    drawn.forEach((line, i) => {
      assert.equal(line.s, answer[i].s);
      if (i < drawn.length - 1) assert.equal(line.text, answer[i].v);
      else assert.ok(answer[i].v.startsWith(line.text) && line.text.length > 0);
    });
    assert.ok(await view.page.evaluate(fitsLogArea), "the page fits the log area");
    assert.ok(
      await view.page.evaluate(() => document.documentElement.scrollWidth <= window.innerWidth),
      "no horizontal scrolling",
    );
    await view.screenshot("narrow-window");
    await view.close();
  });

  test("resizing the window measures the rows again and repaints from the first line", async () => {
    const model = models.levels;
    const start = model.readLines(41, 0, false)[40].s;
    const view = await tw.openLog(ids.levels, "", start);
    await view.expectDrawn(model.forward(start, H));
    const form = await view.expectLines(() => view.page.setViewportSize({ width: 1280, height: 600 }));
    const height = Number(form.lineCount);
    assert.ok(height < H, `fewer rows in a lower window: ${height} < ${H}`);
    assert.deepEqual(form, { ...linesForm(ids.levels, files.levels, start, "forward"), lineCount: String(height) });
    await view.expectDrawn(model.forward(start, height));
    assert.ok(await view.page.evaluate(fitsLogArea), "the page fits the log area");
    await view.close();
  });
});
