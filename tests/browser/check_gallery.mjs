// Opens a gallery page in headless chromium and checks it against the
// inventory of the same archive (dat2bmp --list) and the picture files.
//
//   node check_gallery.mjs check FOLDER INVENTORY SCREENSHOT
//     FOLDER holds DATA.HTML and the pictures; prints PASS/FAIL lines and
//     exits 1 when anything failed.
//   node check_gallery.mjs measure FOLDER ROUNDS
//     load times of the page and of a bare page that lists the same images
//     with no script or style, measured alternately in fresh browsers;
//     prints one JSON line.
import { readFileSync, statSync, writeFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { pathToFileURL } from 'node:url';
import { startChromium } from './chromium.mjs';

let failures = 0;
function check(ok, what, detail = '') {
  if (!ok) failures++;
  console.log(`${ok ? 'PASS' : 'FAIL'}  ${what}${!ok && detail ? `: ${detail}` : ''}`);
}

function readInventory(path) {
  const lines = readFileSync(path, 'utf8').split('\n').filter((l) => l.length > 0);
  const header = lines[0].split('\t');
  return lines.slice(1).map((line) => {
    const fields = line.split('\t');
    const row = {};
    header.forEach((name, i) => { row[name] = fields[i]; });
    return row;
  });
}

// The colour table of a picture file as "#rrggbb" strings: a BMP's 256
// entries (blue, green, red, unused) or a PNG's PLTE chunk.
function fileColours(path) {
  const bytes = readFileSync(path);
  const colours = [];
  const hex = (r, g, b) => '#' + [r, g, b].map((v) => v.toString(16).padStart(2, '0')).join('');
  if (bytes.subarray(0, 2).toString('latin1') === 'BM') {
    for (let i = 0; i < 256; i++) colours.push(hex(bytes[56 + 4 * i], bytes[55 + 4 * i], bytes[54 + 4 * i]));
    return colours;
  }
  for (let at = 8; at + 8 <= bytes.length;) {
    const length = bytes.readUInt32BE(at);
    if (bytes.subarray(at + 4, at + 8).toString('latin1') === 'PLTE') {
      for (let i = 0; i < length / 3; i++) {
        const c = at + 8 + 3 * i;
        colours.push(hex(bytes[c], bytes[c + 1], bytes[c + 2]));
      }
      return colours;
    }
    at += 12 + length;
  }
  return colours;
}

// The images load lazily; for the checks of every file each one is asked
// for at once, and the answer waits for all of them.
const loadEveryImage = `(async () => {
  const images = [...document.querySelectorAll('main img')];
  const lazy = images.filter((i) => i.loading === 'lazy').length;
  images.forEach((i) => { i.loading = 'eager'; });
  await Promise.all(images.map((i) => i.complete ? null :
    new Promise((done) => { i.addEventListener('load', done); i.addEventListener('error', done); })));
  return { images: images.length, lazy };
})()`;

const pageFacts = `(() => {
  const figures = [...document.querySelectorAll('main figure')];
  return figures.map((f) => {
    const img = f.querySelector('img');
    const none = f.querySelector('.none');
    return {
      number: f.dataset.number === undefined ? '-' : f.dataset.number,
      layout: f.dataset.layout, status: f.dataset.status,
      placeholder: none ? none.textContent : null,
      src: img ? img.getAttribute('src') : null,
      complete: img ? img.complete : null,
      naturalWidth: img ? img.naturalWidth : null, naturalHeight: img ? img.naturalHeight : null,
      shownWidth: img ? img.getBoundingClientRect().width : null,
      shownHeight: img ? img.getBoundingClientRect().height : null,
      rendering: img ? getComputedStyle(img).imageRendering : null,
    };
  });
})()`;

function filterExpression(layout, status) {
  return `(() => {
    const set = (id, value) => { const s = document.getElementById(id); s.value = value;
      s.dispatchEvent(new Event('change')); return s.value === value; };
    if (!set('layout', ${JSON.stringify(layout)}) || !set('status', ${JSON.stringify(status)})) return -1;
    return [...document.querySelectorAll('main figure')].filter((f) => f.getClientRects().length > 0).length;
  })()`;
}

function clickExpression(number) {
  return `(async () => {
    const f = document.querySelector('main figure[data-number="${number}"]');
    f.click();
    const dialog = document.getElementById('view'), big = document.getElementById('big');
    if (!big.hidden) await big.decode().catch(() => {});
    const swatches = [...document.querySelectorAll('#swatches div')].map((d) => {
      const m = getComputedStyle(d).backgroundColor.match(/\\d+/g).map(Number);
      return '#' + m.slice(0, 3).map((v) => v.toString(16).padStart(2, '0')).join('');
    });
    const card = f.querySelector('img').getBoundingClientRect().width;
    const kin = [...document.querySelectorAll('#kin button')].map((b) => b.dataset.number);
    const result = { open: dialog.open, width: big.hidden ? 0 : big.naturalWidth, card,
      shownWidth: big.hidden ? 0 : big.getBoundingClientRect().width, zoom: Number(document.getElementById('zoom').value),
      swatches, kin, kinCount: document.getElementById('kin-count').textContent };
    dialog.close();
    return result;
  })()`;
}

// What the search box does with a typed text, as Enter submits it.
function searchExpression(typed) {
  return `(() => {
    const search = document.getElementById('search');
    search.value = ${JSON.stringify(typed)};
    document.getElementById('find').requestSubmit();
    const marked = [...document.querySelectorAll('main figure.found')];
    const f = marked[0];
    const r = f ? f.getBoundingClientRect() : null;
    const header = document.querySelector('header').getBoundingClientRect();
    const middle = r ? (r.top + r.bottom) / 2 : 0;
    return { marked: marked.length === 1 ? (f.dataset.number ?? '-') : marked.length === 0 ? null : 'several',
      inView: r !== null && middle > header.bottom && middle < innerHeight,
      focused: f !== undefined && document.activeElement === f, allShown: f !== undefined && f.getClientRects().length > 0,
      found: document.getElementById('found').textContent };
  })()`;
}

// The number of the item the full-size view shows, from its facts.
const shownNumber = `(() => {
  if (!document.getElementById('view').open) return 'closed';
  const m = document.getElementById('facts').textContent.match(/#([0-9]+)/);
  return m ? m[1] : '-';
})()`;

async function checkPage(folder, inventoryPath, screenshotPath) {
  const inventory = readInventory(inventoryPath);
  const browser = await startChromium();
  try {
    const page = await browser.openPage();
    await page.load(pathToFileURL(join(folder, 'DATA.HTML')).href);
    const loading = await page.evaluate(loadEveryImage);
    check(loading.images > 0 && loading.lazy === loading.images, 'every image loads lazily',
      `${loading.lazy} of ${loading.images}`);
    const figures = await page.evaluate(pageFacts);

    check(figures.length === inventory.length, 'one item for each line of the inventory',
      `${figures.length} items, ${inventory.length} lines`);
    const mismatched = [];
    const badImages = [];
    const scaling = [];
    let images = 0;
    const count = Math.min(figures.length, inventory.length);
    for (let i = 0; i < count; i++) {
      const f = figures[i];
      const row = inventory[i];
      const damaged = row.status !== 'ok';
      const facts = f.number === row.number && f.layout === row.layout &&
        f.status === (damaged ? 'damaged' : 'ok') && (!damaged || f.placeholder === row.status);
      if (!facts) mismatched.push(`item ${i}: page ${JSON.stringify(f)}, inventory ${JSON.stringify(row)}`);
      const pixels = !damaged && Number(row.width) > 0 && Number(row.height) > 0;
      if (pixels !== (f.src !== null)) mismatched.push(`item ${i}: image ${f.src} for ${JSON.stringify(row)}`);
      if (!damaged && !pixels && f.placeholder !== 'no pixels') mismatched.push(`item ${i}: no "no pixels"`);
      if (f.src === null) continue;
      images++;
      if (!f.complete || f.naturalWidth !== Number(row.width) || f.naturalHeight !== Number(row.height)) {
        badImages.push(`${f.src}: ${f.naturalWidth}x${f.naturalHeight}, inventory ${row.width}x${row.height}`);
      }
      if (f.shownWidth < 1 || f.shownWidth > 1280) badImages.push(`${f.src} shown ${f.shownWidth} pixels wide`);
      // Scaled by a whole factor, the same across and down, with square
      // pixels; small ones enlarged; only one wider than the column shrinks.
      const factor = f.shownWidth / f.naturalWidth;
      const whole = Math.abs(factor - Math.round(factor)) < 0.01 &&
        Math.abs(f.shownHeight - f.naturalHeight * Math.round(factor)) < 0.5;
      const side = Math.max(f.naturalWidth, f.naturalHeight);
      if (f.rendering !== 'pixelated' || !(whole || factor < 1) || (side <= 32 && factor < 4)) {
        scaling.push(`${f.src}: ${f.naturalWidth}x${f.naturalHeight} shown ${f.shownWidth}x${f.shownHeight}` +
          ` ${f.rendering}`);
      }
    }
    check(mismatched.length === 0, 'every item in inventory order with its number, layout and status',
      mismatched.slice(0, 3).join('; '));
    check(images > 0 && badImages.length === 0, `all ${images} images loaded at the inventory's size`,
      badImages.slice(0, 3).join('; '));
    check(scaling.length === 0, 'pictures scaled by whole factors, pixelated, sprites enlarged',
      scaling.slice(0, 3).join('; '));

    // Filters: each layout, each status, one pair, and back to all.
    const expectedCount = (layout, status) => inventory.filter((r) => (layout === 'all' || r.layout === layout) &&
      (status === 'all' || (status === 'ok') === (r.status === 'ok'))).length;
    const cases = [...new Set(inventory.map((r) => r.layout))].map((l) => [l, 'all'])
      .concat([['all', 'ok'], ['all', 'damaged'], [inventory[0].layout, 'ok'], ['all', 'all']]);
    const wrong = [];
    for (const [layout, status] of cases) {
      const shown = await page.evaluate(filterExpression(layout, status));
      if (shown !== expectedCount(layout, status)) {
        wrong.push(`${layout}/${status}: ${shown} shown, ${expectedCount(layout, status)} expected`);
      }
    }
    check(wrong.length === 0, `filters show what they select (${cases.length} cases)`, wrong.join('; '));
    const damagedRows = inventory.filter((r) => r.status !== 'ok').length;
    console.log(`      ${inventory.length} items, ${images} images, ${damagedRows} damaged`);

    // A click shows the picture at its card's factor (never smaller than the
    // card), the file's colours, and every other picture whose file has the
    // same colour table; a few pictures spread over the page.
    const withImages = inventory.filter((r) => r.status === 'ok' && Number(r.width) > 0 && Number(r.height) > 0);
    const sampled = [0, 1, 2, 3, 4, 5, 6, 7].map((k) => withImages[Math.floor(k * (withImages.length - 1) / 7)]);
    const coloursOf = new Map(withImages.map((r) => [r.number,
      fileColours(join(folder, figures.find((f) => f.number === r.number).src)).join()]));
    // And the picture whose colours the most files share.
    const sharers = new Map();
    for (const c of coloursOf.values()) sharers.set(c, (sharers.get(c) ?? 0) + 1);
    sampled.push(withImages.reduce((a, b) => sharers.get(coloursOf.get(b.number)) >
      sharers.get(coloursOf.get(a.number)) ? b : a));
    const badClicks = [];
    let kinShown = 0;
    for (const row of sampled) {
      const shown = await page.evaluate(clickExpression(row.number));
      const figure = figures.find((f) => f.number === row.number);
      const colours = fileColours(join(folder, figure.src));
      const same = colours.every((c, i) => shown.swatches[i] === c);
      const factor = Math.max(1, Math.round(figure.shownWidth / figure.naturalWidth));
      const expectedKin = withImages.filter((r) => r.number !== row.number &&
        coloursOf.get(r.number) === coloursOf.get(row.number)).map((r) => r.number);
      const kinWithFiles = shown.kin.filter((n) => coloursOf.has(n));
      kinShown += shown.kin.length;
      if (!shown.open || shown.width !== Number(row.width) || shown.zoom !== factor ||
        shown.shownWidth !== Number(row.width) * factor || shown.shownWidth < shown.card ||
        shown.swatches.length !== 256 || !same || kinWithFiles.join() !== expectedKin.join() ||
        !shown.kinCount.startsWith(`${shown.kin.length} other`)) {
        badClicks.push(`${figure.src}: open ${shown.open}, width ${shown.width} shown ${shown.shownWidth} at zoom ` +
          `${shown.zoom} (card ${shown.card}, factor ${factor}), ${shown.swatches.length} swatches, ` +
          `colours ${same ? 'equal' : 'differ'}, palette shared with ${kinWithFiles.length} ` +
          `(${expectedKin.length} files have its colours), "${shown.kinCount}"`);
      }
    }
    check(badClicks.length === 0, 'a click shows the picture at its card\'s factor, its 256 colours as the file has ' +
      `them and the pictures that share them (${kinShown} listed)`, badClicks.join('; '));

    // The search box: each form of a number or name, and what is not there.
    const numbered = inventory.filter((r) => r.number !== '-');
    const last = numbered[numbered.length - 1];
    const middle = withImages[Math.floor(withImages.length / 2)];
    const nameOf = (row) => figures.find((f) => f.number === row.number).src;
    const searches = [
      [middle.number, middle.number],
      [`0x${Number(last.number).toString(16)}`, last.number],
      [` ${nameOf(middle).replace(/\.[A-Z]+$/, '')} `, middle.number],
      [nameOf(withImages[1]).toLowerCase(), withImages[1].number],
      [String(Number(last.number) + 1), null],
      ['DATA', null],
      [`${nameOf(middle)}x`, null],
    ];
    const damagedNumbered = inventory.find((r) => r.status !== 'ok' && r.number !== '-');
    if (damagedNumbered) searches.push([damagedNumbered.number, damagedNumbered.number]);
    const badSearches = [];
    for (const [typed, expected] of searches) {
      // Searching from the damaged-only filter finds an ok picture too.
      await page.evaluate(filterExpression('all', 'damaged'));
      const r = await page.evaluate(searchExpression(typed));
      const ok = expected === null ? r.marked === null && r.found === `no picture ${typed.trim()}` :
        r.marked === expected && r.inView && r.focused && r.found.endsWith(`#${expected}`) && r.allShown;
      if (!ok) badSearches.push(`"${typed}": ${JSON.stringify(r)}`);
    }
    await page.evaluate(filterExpression('all', 'all'));
    check(badSearches.length === 0, `the search box jumps to numbers and names (${searches.length} cases)`,
      badSearches.join('; '));

    // The arrow keys step through the items that open, in page order, and
    // stop at the ends; the filters decide which are shown.
    const opening = inventory.filter((r) => r.status === 'ok');
    const start = opening[0];
    const keySteps = [['ArrowLeft', 0], ['ArrowRight', 1], ['ArrowRight', 2], ['ArrowLeft', 1], ['ArrowLeft', 0]];
    const badSteps = [];
    await page.evaluate(`document.querySelector('main figure[data-number="${start.number}"]').click()`);
    for (const [key, at] of keySteps) {
      await page.press(key);
      const number = await page.evaluate(shownNumber);
      if (number !== opening[at].number) badSteps.push(`${key}: ${number}, expected ${opening[at].number}`);
    }
    const lastOpening = opening[opening.length - 1];
    await page.evaluate(`document.getElementById('view').close();
      document.querySelector('main figure[data-number="${lastOpening.number}"]').click()`);
    await page.press('ArrowRight');
    const atEnd = await page.evaluate(shownNumber);
    if (atEnd !== lastOpening.number) badSteps.push(`right of the last: ${atEnd}`);
    // Under one layout's filter a step skips the others.
    const otherLayout = opening.find((r) => r.layout !== start.layout);
    if (otherLayout) {
      const sameLayout = opening.filter((r) => r.layout === otherLayout.layout);
      await page.evaluate(`document.getElementById('view').close()`);
      await page.evaluate(filterExpression(otherLayout.layout, 'all'));
      await page.evaluate(`document.querySelector('main figure[data-number="${sameLayout[0].number}"]').click()`);
      await page.press('ArrowRight');
      const next = await page.evaluate(shownNumber);
      if (sameLayout.length > 1 && next !== sameLayout[1].number) {
        badSteps.push(`under ${otherLayout.layout}: ${next}, expected ${sameLayout[1].number}`);
      }
      await page.evaluate(filterExpression('all', 'all'));
    }
    await page.evaluate(`document.getElementById('view').close()`);
    check(badSteps.length === 0, 'left and right step through the pictures in the full-size view',
      badSteps.join('; '));

    // In a narrow window the widest pictures shrink to the column.
    const widest = Math.max(...withImages.map((r) => Number(r.width)));
    await page.setWidth(Math.max(120, Math.floor(widest / 2)));
    const overflow = await page.evaluate(`(() => {
      const column = document.querySelector('main').clientWidth;
      return [...document.querySelectorAll('main img')].filter((i) => i.getBoundingClientRect().right >
        document.documentElement.clientWidth).length + (column > 0 ? 0 : 1); })()`);
    check(overflow === 0, `in a window ${Math.max(120, Math.floor(widest / 2))} pixels wide every picture fits`,
      `${overflow} stick out`);
    await page.setWidth(1280);

    if (screenshotPath) {
      // A damaged page is shown with its damaged items only.
      await page.evaluate(filterExpression('all', damagedRows > 0 ? 'damaged' : 'all'));
      await page.evaluate('window.scrollTo(0, 0)');
      writeFileSync(screenshotPath, await page.screenshot());
      console.log(`      screenshot ${screenshotPath}`);
    }
  } finally {
    await browser.stop();
  }
}

// Every image's load event, timed from the start of navigation, recorded
// from before the page's own first byte.
const recordImageLoads = `window.imageLoads = new Map();
document.addEventListener('load', (e) => { if (e.target.tagName === 'IMG') imageLoads.set(e.target, performance.now()); },
  true);`;

// One load in a fresh browser: the load event, the first contentful paint,
// and when the first `first` images of the page (in document order) had all
// loaded; `all` waits for every image instead (the bare page's load event
// already does).
async function timedLoad(url, first) {
  const browser = await startChromium();
  try {
    const page = await browser.openPage();
    await page.addScript(recordImageLoads);
    await page.load(url);
    return await page.evaluate(`(async () => {
      const images = [...document.images].filter((i) => i.id !== 'big');
      const firstImages = images.slice(0, ${first});
      await Promise.all(firstImages.map((i) => i.complete ? null :
        new Promise((done) => { i.addEventListener('load', done); i.addEventListener('error', done); })));
      const n = performance.getEntriesByType('navigation')[0];
      const paint = performance.getEntriesByName('first-contentful-paint')[0];
      return { load: n.loadEventStart, paint: paint ? paint.startTime : -1,
        first: Math.max(...firstImages.map((i) => imageLoads.get(i) ?? Infinity)),
        firstLoaded: firstImages.every((i) => i.complete && i.naturalWidth > 0),
        allLoaded: images.every((i) => i.complete && i.naturalWidth > 0),
        loadedAtLoadEvent: [...imageLoads.values()].filter((t) => t <= n.loadEventEnd).length,
        images: images.length };
    })()`);
  } finally {
    await browser.stop();
  }
}

// The gallery and a bare page that lists the same images with no script,
// style or size, loaded alternately in fresh browsers; medians.
async function measure(folder, rounds) {
  const galleryPath = join(folder, 'DATA.HTML');
  const sources = [...readFileSync(galleryPath, 'utf8').matchAll(/<img src="([A-Z0-9.]+)"/g)].map((m) => m[1]);
  const barePath = join(folder, 'bare.html');
  writeFileSync(barePath, '<!DOCTYPE html>\n<html><body>\n' + sources.map((s) => `<img src="${s}">\n`).join('') +
    '</body></html>\n');
  const firstScreen = 20;
  const times = { gallery: [], bare: [] };
  for (let r = 0; r < rounds; r++) {
    const order = r % 2 === 0 ? ['bare', 'gallery'] : ['gallery', 'bare'];
    for (const which of order) {
      const t = await timedLoad(pathToFileURL(which === 'bare' ? barePath : galleryPath).href, firstScreen);
      if (t.images !== sources.length || !t.firstLoaded || (which === 'bare' && !t.allLoaded)) {
        throw new Error(`${which}: ${t.images} images, first ${firstScreen} loaded ${t.firstLoaded}, all ${t.allLoaded}`);
      }
      times[which].push(t);
    }
  }
  const median = (v) => Math.round([...v].sort((a, b) => a - b)[Math.floor(v.length / 2)]);
  const of = (which, key) => times[which].map((t) => t[key]);
  console.log(JSON.stringify({
    images: sources.length, page_bytes: statSync(galleryPath).size, rounds,
    gallery_paint_ms: median(of('gallery', 'paint')), gallery_first_ms: median(of('gallery', 'first')),
    gallery_load_ms: median(of('gallery', 'load')), bare_load_ms: median(of('bare', 'load')),
    bare_paint_ms: median(of('bare', 'paint')),
    gallery_images_by_load_event: median(of('gallery', 'loadedAtLoadEvent')),
    gallery_first_all: of('gallery', 'first').map(Math.round), bare_load_all: of('bare', 'load').map(Math.round),
  }));
}

const [mode, folder, ...rest] = process.argv.slice(2);
try {
  if (mode === 'check') {
    await checkPage(resolve(folder), rest[0], rest[1]);
  } else if (mode === 'measure') {
    await measure(resolve(folder), Number(rest[0] || 3));
  } else {
    throw new Error('usage: check_gallery.mjs check FOLDER INVENTORY SCREENSHOT | measure FOLDER ROUNDS');
  }
} catch (error) {
  console.log(`FAIL  ${error.message}`);
  failures++;
}
process.exit(failures > 0 ? 1 : 0);
