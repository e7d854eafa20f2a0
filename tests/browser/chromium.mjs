// A headless chromium driven through the DevTools protocol over a pipe
// (--remote-debugging-pipe: JSON messages ended by a zero byte on file
// descriptors 3 and 4), so nothing but Node.js itself is needed.
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

export async function startChromium(binary = 'chromium') {
  const profile = mkdtempSync(join(tmpdir(), 'dat2bmp-chromium-'));
  const child = spawn(binary, [
    '--headless', '--no-sandbox', '--remote-debugging-pipe', '--disable-gpu', '--no-first-run',
    '--no-default-browser-check', '--hide-scrollbars', `--user-data-dir=${profile}`, 'about:blank',
  ], { stdio: ['ignore', 'ignore', 'pipe', 'pipe', 'pipe'] });
  let stderr = '';
  child.stderr.on('data', (d) => { stderr += d; });
  const toBrowser = child.stdio[3];
  const fromBrowser = child.stdio[4];

  let nextId = 1;
  const pending = new Map();
  const waiters = [];
  let buffered = Buffer.alloc(0);
  fromBrowser.on('data', (chunk) => {
    buffered = Buffer.concat([buffered, chunk]);
    for (let end = buffered.indexOf(0); end >= 0; end = buffered.indexOf(0)) {
      const message = JSON.parse(buffered.subarray(0, end).toString('utf8'));
      buffered = buffered.subarray(end + 1);
      if (message.id !== undefined && pending.has(message.id)) {
        const { resolve, reject, method } = pending.get(message.id);
        pending.delete(message.id);
        if (message.error) reject(new Error(`${method}: ${message.error.message}`));
        else resolve(message.result);
      } else if (message.method) {
        for (let i = waiters.length - 1; i >= 0; i--) {
          if (waiters[i].method === message.method && waiters[i].sessionId === message.sessionId) {
            waiters[i].resolve(message.params);
            waiters.splice(i, 1);
          }
        }
      }
    }
  });
  const exited = new Promise((resolve) => child.on('exit', resolve));
  exited.then(() => {
    for (const { reject, method } of pending.values()) reject(new Error(`${method}: chromium ended\n${stderr}`));
  });

  function send(method, params = {}, sessionId = undefined) {
    const id = nextId++;
    const message = { id, method, params };
    if (sessionId) message.sessionId = sessionId;
    return new Promise((resolve, reject) => {
      pending.set(id, { resolve, reject, method });
      toBrowser.write(JSON.stringify(message) + '\0');
    });
  }
  function waitFor(method, sessionId, timeoutMs) {
    return new Promise((resolve, reject) => {
      const waiter = { method, sessionId, resolve };
      waiters.push(waiter);
      setTimeout(() => reject(new Error(`no ${method} within ${timeoutMs} ms`)), timeoutMs).unref();
    });
  }

  // One tab of 1280 x 900 pixels.
  async function openPage() {
    const { targetId } = await send('Target.createTarget', { url: 'about:blank' });
    const { sessionId } = await send('Target.attachToTarget', { targetId, flatten: true });
    await send('Page.enable', {}, sessionId);
    await send('Emulation.setDeviceMetricsOverride',
      { width: 1280, height: 900, deviceScaleFactor: 1, mobile: false }, sessionId);
    return {
      async load(url, timeoutMs = 60000) {
        const loaded = waitFor('Page.loadEventFired', sessionId, timeoutMs);
        await send('Page.navigate', { url }, sessionId);
        await loaded;
      },
      // A script that runs in every document before the document's own.
      addScript: (source) => send('Page.addScriptToEvaluateOnNewDocument', { source }, sessionId),
      // One key pressed and released, as the keyboard gives it ('ArrowLeft', 'Enter', ...).
      async press(key) {
        const codes = { ArrowLeft: 37, ArrowRight: 39, Enter: 13, Escape: 27 };
        const event = { key, code: key, windowsVirtualKeyCode: codes[key], nativeVirtualKeyCode: codes[key] };
        await send('Input.dispatchKeyEvent', { type: 'rawKeyDown', ...event }, sessionId);
        await send('Input.dispatchKeyEvent', { type: 'keyUp', ...event }, sessionId);
      },
      async evaluate(expression) {
        const r = await send('Runtime.evaluate', { expression, returnByValue: true, awaitPromise: true }, sessionId);
        if (r.exceptionDetails) throw new Error(`page script failed: ${JSON.stringify(r.exceptionDetails)}`);
        return r.result.value;
      },
      async screenshot() {
        const { data } = await send('Page.captureScreenshot', { format: 'png' }, sessionId);
        return Buffer.from(data, 'base64');
      },
      setWidth: (width) => send('Emulation.setDeviceMetricsOverride',
        { width, height: 900, deviceScaleFactor: 1, mobile: false }, sessionId),
      close: () => send('Target.closeTarget', { targetId }),
    };
  }

  async function stop() {
    try { await send('Browser.close'); } catch { /* it may be gone already */ }
    await Promise.race([exited, new Promise((r) => setTimeout(r, 5000))]);
    if (child.exitCode === null) child.kill('SIGKILL');
    rmSync(profile, { recursive: true, force: true });
  }
  return { openPage, stop };
}
