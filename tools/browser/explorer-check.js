// Checks the explorer in headless chromium: the raster renders, a click on a heat-map cell
// shows that pair's correlogram, brushing the raster zooms in time, and a batch's table
// opens a recording. Screenshots of the pages are saved to FAILURES when a check fails.
//
// Usage: node explorer-check.js --chromium PATH --profile DIR --recording URL --batch URL
//          --failures DIR [--screenshot FILE]
// Exit status: 0 when every check passes, 1 when one fails, 3 when the browser cannot
// start (the reason on the first line of the output).
'use strict';
const fs = require('fs');
const path = require('path');
const { chromium } = require('playwright-core');

const args = {};
for (let i = 2; i < process.argv.length; i += 2) args[process.argv[i].replace(/^--/, '')] = process.argv[i + 1];
// Generous: a 2-core machine under load serves the first plots in tens of seconds.
const timeout = 60000;
// What is being checked, for the message of a failure.
let step = 'starting';
const flags = ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync'];

// The app's page once Shiny is connected and idle and the output `id` shows a plot.
async function openApp(context, url) {
  const page = await context.newPage();
  page.on('pageerror', (e) => console.log(`page error at ${url}: ${e.message}`));
  await page.goto(url, { timeout });
  await page.waitForFunction(() => window.Shiny && window.Shiny.shinyapp &&
    window.Shiny.shinyapp.isConnected(), null, { timeout });
  return page;
}

// The size of the plot image of output `id`, once it is drawn and its source differs from
// `before` (when given).
async function plotImage(page, id, before) {
  const handle = await page.waitForFunction(([id, before]) => {
    const img = document.querySelector(`#${id} img`);
    if (!img || !img.complete || img.naturalWidth === 0) return false;
    if (before && img.src === before) return false;
    const box = img.getBoundingClientRect();
    return box.width > 0 && box.height > 0 ? { src: img.src, width: box.width, height: box.height } : false;
  }, [id, before], { timeout });
  return handle.jsonValue();
}

async function idle(page) {
  await page.waitForFunction(() => !document.documentElement.classList.contains('shiny-busy'),
    null, { timeout: 90000 });
}

async function text(page, id) {
  return (await page.textContent(`#${id}`, { timeout })).trim();
}

// The value Shiny last sent for input `name` (a click carries the plot's data
// coordinates), once it differs from `previous`.
async function newInput(page, name, previous) {
  const handle = await page.waitForFunction(([name, previous]) => {
    const values = window.Shiny.shinyapp.$inputValues;
    const key = Object.keys(values).find((k) => k === name || k.startsWith(`${name}:`));
    const value = key ? values[key] : null;
    return value && JSON.stringify(value) !== previous ? value : false;
  }, [name, previous], { timeout });
  return handle.jsonValue();
}

async function checkRecording(context, url, screenshot) {
  step = `opening the recording's explorer at ${url}`;
  const page = await openApp(context, url);
  step = 'waiting for the raster to render';
  const raster = await plotImage(page, 'raster');
  console.log(`ok: the raster renders (${Math.round(raster.width)} x ${Math.round(raster.height)} px)`);

  // A click on an off-diagonal cell: the pair under it is the one the click's data
  // coordinates name, among the channels shown in order.
  step = 'clicking a cell of the heat map';
  const channels = (await text(page, 'title')).match(/(\d+) channels/)[1];
  const names = Array.from({ length: Number(channels) }, (_, k) => `ch${k + 1}`);
  await plotImage(page, 'heat');
  const heat = await page.locator('#heat img').boundingBox();
  let pair = null;
  let previous = null;
  for (const [fx, fy] of [[0.3, 0.35], [0.6, 0.3], [0.45, 0.7]]) {
    await page.mouse.click(heat.x + fx * heat.width, heat.y + fy * heat.height);
    const click = await newInput(page, 'heat_click', previous);
    previous = JSON.stringify(click);
    const i = Math.round(click.x);
    const j = Math.round(click.y);
    if (i !== j && i >= 1 && j >= 1 && i <= names.length && j <= names.length) {
      pair = [names[Math.min(i, j) - 1], names[Math.max(i, j) - 1]];
      break;
    }
  }
  if (!pair) throw new Error('no click on the heat map landed on a cell off its diagonal');
  step = `waiting for the correlogram, lags and significance of ${pair[0]} and ${pair[1]}`;
  await page.waitForFunction((p) => document.querySelector('#pair_title').textContent.includes(`${p[0]} \u00d7 ${p[1]}`),
    pair, { timeout: 90000 });
  await plotImage(page, 'correlogram');
  await plotImage(page, 'lags');
  await page.waitForFunction((p) => document.querySelector('#significance').textContent.includes(`${p[0]} \u00d7 ${p[1]}`),
    pair, { timeout: 90000 });
  console.log(`ok: a click on the heat map's cell of ${pair[0]} and ${pair[1]} shows their correlogram, lags and significance`);

  // Brushing a stretch of the raster zooms into it.
  step = 'brushing the raster to zoom in';
  const before = await text(page, 'window_text');
  const slider = await page.inputValue('#window');
  const box = await page.locator('#raster img').boundingBox();
  const y = box.y + box.height / 2;
  await page.mouse.move(box.x + 0.4 * box.width, y);
  await page.mouse.down();
  await page.mouse.move(box.x + 0.5 * box.width, y, { steps: 5 });
  await page.mouse.move(box.x + 0.6 * box.width, y, { steps: 5 });
  await page.mouse.up();
  await page.waitForFunction((b) => document.querySelector('#window_text').textContent.trim() !== b,
    before, { timeout });
  await page.waitForFunction((s) => document.querySelector('#window').value !== s, slider, { timeout });
  const after = await text(page, 'window_text');
  console.log(`ok: brushing the raster zooms in: "${before}" became "${after}"`);
  await plotImage(page, 'raster', raster.src);
  await idle(page);
  if (screenshot) {
    step = 'taking the screenshot';
    await page.locator('#whole').click();
    await page.waitForFunction((b) => document.querySelector('#window_text').textContent.trim() === b,
      before, { timeout });
    await idle(page);
    await page.screenshot({ path: screenshot, fullPage: true });
    console.log(`screenshot of the explorer: ${screenshot}`);
  }
}

async function checkBatch(context, url) {
  step = `opening the batch's explorer at ${url}`;
  const page = await openApp(context, url);
  await page.waitForSelector('a.open-recording', { timeout });
  const first = await text(page, 'title');
  const links = await page.$$eval('a.open-recording', (as) => as.map((a) => a.textContent.trim()));
  const target = links.find((name) => !first.startsWith(`${name}:`));
  if (!target) throw new Error(`the batch's table offers no other recording than "${first}"`);
  const raster = await plotImage(page, 'raster');
  step = `opening ${target} from the batch's table`;
  await page.click(`a.open-recording:text-is("${target}")`);
  await page.waitForFunction((t) => document.querySelector('#title').textContent.startsWith(`${t}:`),
    target, { timeout: 90000 });
  await plotImage(page, 'raster', raster.src);
  console.log(`ok: the batch's table opens ${target} (it showed "${first}")`);
}

// Why the browser did not start, in one line: playwright's reason, what chromium wrote to
// its standard error and how it ended.
function launchFailure(message) {
  const lines = message.split('\n');
  const reason = lines[0].replace(/^browserType\.launchPersistentContext: /, '');
  const said = [...new Set(lines.map((l) => l.match(/^\[pid=\d+\]\[err\] (.*)$/)).filter(Boolean)
    .map((m) => m[1].trim()))].slice(0, 3);
  const exit = message.match(/process did exit: (exitCode=[^,]*, signal=[^>]*)>/);
  return [reason, said.length ? `chromium said: ${said.join(' / ')}` : null,
    exit ? `chromium ended with ${exit[1]}` : null].filter(Boolean).join('; ');
}

async function main() {
  const started = Date.now();
  let context;
  try {
    context = await chromium.launchPersistentContext(args.profile, {
      executablePath: args.chromium, headless: true, args: flags,
      viewport: { width: 1400, height: 1000 }, timeout,
    });
  } catch (e) {
    console.log(`the browser cannot start: ${launchFailure(e.message)}`);
    console.log(e.message.replace(/\u001b\[[0-9;]*m/g, ''));
    return 3;
  }
  let status = 0;
  try {
    await checkRecording(context, args.recording, args.screenshot);
    await checkBatch(context, args.batch);
  } catch (e) {
    status = 1;
    console.log(`FAILED: ${step}: ${e.message.split('\n')[0]}`);
    fs.mkdirSync(args.failures, { recursive: true });
    let k = 0;
    for (const page of context.pages()) {
      k += 1;
      await page.screenshot({ path: path.join(args.failures, `page-${k}.png`), fullPage: true }).catch(() => {});
    }
    console.log(`screenshots of the pages: ${args.failures}`);
  } finally {
    await context.close();
  }
  console.log(`browser checks took ${((Date.now() - started) / 1000).toFixed(1)} s`);
  return status;
}

// Every check ends within the time the whole run may take; the browser closes with node.
setTimeout(() => { console.log('FAILED: the checks took more than 50 s'); process.exit(1); }, 50000).unref();

main().then((status) => process.exit(status), (e) => {
  console.log(`FAILED: ${e.message}`);
  process.exit(1);
});
