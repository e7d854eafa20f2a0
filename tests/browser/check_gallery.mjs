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
    const result = { open: dialog.open, width: big.hidden ? 0 : big.naturalWidth,
      shownWidth: big.hidden ? 0 : big.getBoundingClientRect().width, swatches };
    dialog.close();
    return result;
  })()`;
}

async function checkPage(folder, inventoryPath, screenshotPath) {
  const inventory = readInventory(inventoryPath);
  const browser = await startChromium();
  try {
    const page = await browser.openPage();
    await page.load(pathToFileURL(join(folder, 'DATA.HTML')).href);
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

    // A click shows the picture at its own size with the file's colours; a
    // few pictures spread over the page.
    const withImages = inventory.filter((r) => r.status === 'ok' && Number(r.width) > 0 && Number(r.height) > 0);
    const sampled = [0, 1, 2, 3, 4, 5, 6, 7].map((k) => withImages[Math.floor(k * (withImages.length - 1) / 7)]);
    const badClicks = [];
    for (const row of sampled) {
      const shown = await page.evaluate(clickExpression(row.number));
      const figure = figures.find((f) => f.number === row.number);
      const colours = fileColours(join(folder, figure.src));
      const same = colours.every((c, i) => shown.swatches[i] === c);
      if (!shown.open || shown.width !== Number(row.width) || shown.shownWidth !== Number(row.width) ||
        shown.swatches.length !== 256 || !same) {
        badClicks.push(`${figure.src}: open ${shown.open}, width ${shown.width} shown ${shown.shownWidth},` +
          ` ${shown.swatches.length} swatches,` +
          ` colours ${same ? 'equal' : 'differ'}`);
      }
    }
    check(badClicks.length === 0, 'a click shows the picture full size and its 256 colours as the file has them',
      badClicks.join('; '));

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

// The load event's time after the start of navigation, in a fresh browser.
async function loadTime(url) {
  const browser = await startChromium();
  try {
    const page = await browser.openPage();
    await page.load(url);
    return await page.evaluate(`(() => { const n = performance.getEntriesByType('navigation')[0];
      const images = [...document.images].filter((i) => i.id !== 'big');
      return [n.loadEventStart, images.every((i) => i.complete && i.naturalWidth > 0), images.length]; })()`);
  } finally {
    await browser.stop();
  }
}

async function measure(folder, rounds) {
  const galleryPath = join(folder, 'DATA.HTML');
  const sources = [...readFileSync(galleryPath, 'utf8').matchAll(/<img src="([A-Z0-9.]+)"/g)].map((m) => m[1]);
  const barePath = join(folder, 'bare.html');
  writeFileSync(barePath, '<!DOCTYPE html>\n<html><body>\n' + sources.map((s) => `<img src="${s}">\n`).join('') +
    '</body></html>\n');
  const times = { gallery: [], bare: [] };
  for (let r = 0; r < rounds; r++) {
    const order = r % 2 === 0 ? ['bare', 'gallery'] : ['gallery', 'bare'];
    for (const which of order) {
      const [ms, allLoaded, count] = await loadTime(pathToFileURL(which === 'bare' ? barePath : galleryPath).href);
      if (!allLoaded || count !== sources.length) throw new Error(`${which}: ${count} images, all loaded ${allLoaded}`);
      times[which].push(ms);
    }
  }
  const median = (v) => [...v].sort((a, b) => a - b)[Math.floor(v.length / 2)];
  console.log(JSON.stringify({
    images: sources.length, page_bytes: statSync(galleryPath).size, rounds,
    gallery_ms: Math.round(median(times.gallery)), bare_ms: Math.round(median(times.bare)),
    gallery_all: times.gallery.map(Math.round), bare_all: times.bare.map(Math.round),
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
