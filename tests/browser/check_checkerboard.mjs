// Screenshots one picture of a gallery page in headless chromium, for the
// check that transparent pixels show over the checkerboard:
//
//   node tests/browser/check_checkerboard.mjs FOLDER FILE SHOT.png
//
// scrolls FILE's card into view, waits for its image, writes the screenshot
// and prints the image's box on the screen as JSON {x, y, width, height}.
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';
import { startChromium } from './chromium.mjs';

const [folder, file, shot] = process.argv.slice(2);
const browser = await startChromium();
try {
  const page = await browser.openPage();
  await page.load(pathToFileURL(join(folder, 'DATA.HTML')).href);
  const box = await page.evaluate(`(async () => {
    const img = [...document.querySelectorAll('main img')].find((i) => i.getAttribute('src').endsWith(${JSON.stringify(file)}));
    if (!img) return null;
    img.scrollIntoView({ block: 'center' });
    for (let i = 0; i < 100 && !(img.complete && img.naturalWidth > 0); i++) await new Promise((r) => setTimeout(r, 50));
    await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
    const r = img.getBoundingClientRect();
    return { x: Math.round(r.x), y: Math.round(r.y), width: Math.round(r.width), height: Math.round(r.height) };
  })()`);
  if (!box) throw new Error(`no image ${file} on the page`);
  writeFileSync(shot, await page.screenshot());
  console.log(JSON.stringify(box));
} finally {
  await browser.stop();
}
