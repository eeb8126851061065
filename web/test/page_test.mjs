// The page in a real browser: Debian's chromium, headless, driven by
// playwright-core. Serves the built page from 127.0.0.1, opens
// samples/sample.qcp through the file input, checks what the page says
// against `zeevrc info`, downloads the WAV through the page's link and
// compares it with `zeevrc decode`; plays and pauses; checks that the page
// asked for nothing but its own files; then does the same from file://.
// With PACKAGE_DIR, the npm package's browser module is imported in a page
// and decodes the sample to the same WAV.
//
//   node page_test.mjs SITE_DIR ZEEVRC_TOOL SAMPLE.qcp ARTEFACT_DIR [PACKAGE_DIR]
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { pathToFileURL } from 'node:url';
import { chromium } from 'playwright-core';

const [site, tool, sample, artefacts, packageDir] = process.argv.slice(2);
if (!artefacts) {
    console.error('usage: node page_test.mjs SITE_DIR ZEEVRC_TOOL SAMPLE.qcp ARTEFACT_DIR');
    process.exit(2);
}
fs.mkdirSync(artefacts, { recursive: true });
const work = fs.mkdtempSync(path.join(os.tmpdir(), 'zeevrc-page-'));

// What the native tool says and writes.
const infoText = execFileSync(tool, ['info', sample], { encoding: 'utf8' });
const duration = /frames\s+\d+ \((\d+\.\d{3} s)\)/.exec(infoText)[1];
const rates = /rates\s+(.*)/.exec(infoText)[1].trim();
const nativeWav = path.join(work, 'native.wav');
execFileSync(tool, ['decode', '-q', sample, '-o', nativeWav]);
const expected = fs.readFileSync(nativeWav);

const types = { '.html': 'text/html', '.js': 'text/javascript', '.mjs': 'text/javascript', '.css': 'text/css' };
const server = http.createServer((req, res) => {
    const name = decodeURIComponent(new URL(req.url, 'http://x').pathname);
    if (name === '/package-check.html') {
        res.writeHead(200, { 'content-type': 'text/html' }).end('<!doctype html><title>package</title>');
        return;
    }
    const [root, rest] = packageDir && name.startsWith('/package/')
        ? [path.resolve(packageDir), name.slice('/package'.length)]
        : [path.resolve(site), name === '/' ? '/index.html' : name];
    const file = path.join(root, rest);
    if (!file.startsWith(root) || !fs.existsSync(file) || fs.statSync(file).isDirectory()) {
        res.writeHead(404).end();
        return;
    }
    res.writeHead(200, { 'content-type': types[path.extname(file)] || 'application/octet-stream' });
    res.end(fs.readFileSync(file));
});
await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
const origin = `http://127.0.0.1:${server.address().port}`;

const browser = await chromium.launch({
    executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
    headless: true,
    args: ['--no-sandbox', '--autoplay-policy=no-user-gesture-required'],
});

async function checkPage(url, label, screenshot) {
    const context = await browser.newContext({ acceptDownloads: true, viewport: { width: 1100, height: 1000 } });
    const page = await context.newPage();
    const requests = [];
    const problems = [];
    page.on('request', (r) => requests.push(r.url()));
    page.on('pageerror', (e) => problems.push(`page error: ${e.message}`));
    page.on('console', (m) => {
        if (m.type() === 'error') problems.push(`console error: ${m.text()}`);
    });
    await page.goto(url);

    assert.equal(await page.locator('input[type="file"]').count(), 1, `${label}: one file input`);
    await page.locator('#tables-state').filter({ hasNotText: 'Loading' }).waitFor();
    await page.locator('input[type="file"]').setInputFiles(sample);
    const file = page.locator('article.file').first();
    await file.locator('[data-field="duration"]').waitFor({ timeout: 60000 });

    assert.equal(await file.locator('[data-field="duration"]').textContent(), duration, `${label}: duration`);
    assert.equal(await file.locator('[data-field="rates"]').textContent(), rates, `${label}: rates`);
    assert.equal(await file.locator('[data-field="container"]').textContent(), 'QCP file (RIFF QLCM)');
    assert.equal(await page.locator('#provisional').isVisible(), true, `${label}: provisional-tables notice`);
    assert.equal(await file.locator('.legend li').count(), 5, `${label}: rate legend`);

    // The WAV, as a user gets it: through the link.
    const base = path.basename(sample).replace(/\.[^.]*$/, '');
    const link = file.locator(`a[download="${base}.wav"]`);
    assert.equal(await link.count(), 1, `${label}: a download link named ${base}.wav`);
    const [download] = await Promise.all([page.waitForEvent('download'), link.click()]);
    assert.equal(download.suggestedFilename(), `${base}.wav`);
    const saved = path.join(work, `${label}.wav`);
    await download.saveAs(saved);
    const got = fs.readFileSync(saved);
    assert.equal(got.length, expected.length, `${label}: WAV size`);
    const a = new Int16Array(got.buffer, got.byteOffset + 44, (got.length - 44) / 2);
    const b = new Int16Array(expected.buffer, expected.byteOffset + 44, (expected.length - 44) / 2);
    const first = a.findIndex((s, i) => s !== b[i]);
    assert.equal(first, -1, `${label}: samples differ from zeevrc decode from sample ${first}`);
    assert.ok(got.equals(expected), `${label}: the WAV is byte for byte the one zeevrc decode writes`);

    // Play from the keyboard, then pause.
    const play = file.locator('button.play');
    await play.focus();
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => document.querySelector('article.file button.play').textContent === 'Pause');
    await page.waitForFunction(
        () => Number(document.querySelector('article.file .view').getAttribute('aria-valuenow')) > 0,
    );
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => document.querySelector('article.file button.play').textContent === 'Play');
    assert.equal(await play.getAttribute('aria-pressed'), 'false');

    if (screenshot) await page.screenshot({ path: screenshot, fullPage: true });

    const foreign = requests.filter((u) => !(u.startsWith(url.replace(/[^/]*$/, '')) || /^(data|blob):/.test(u)));
    assert.deepEqual(foreign, [], `${label}: requests outside the page's folder`);
    assert.deepEqual(problems, [], `${label}: errors in the page`);
    await context.close();
    console.log(`ok  ${label}: ${duration}, ${rates}, WAV identical to zeevrc decode`);
}

async function checkPackage() {
    const page = await browser.newPage();
    await page.goto(`${origin}/package-check.html`);
    const wav = await page.evaluate(async (bytes) => {
        const z = await import('/package/dist/browser.mjs');
        return Array.from(z.encodeWav(z.decodeFile(new Uint8Array(bytes)).pcm));
    }, Array.from(fs.readFileSync(sample)));
    assert.ok(Buffer.from(wav).equals(expected), 'browser module: the WAV zeevrc decode writes');
    await page.close();
    console.log('ok  browser module of the npm package: WAV identical to zeevrc decode');
}

try {
    await checkPage(`${origin}/index.html`, 'served', path.join(artefacts, 'page.png'));
    await checkPage(pathToFileURL(path.join(path.resolve(site), 'index.html')).href, 'file', null);
    if (packageDir) await checkPackage();
} finally {
    await browser.close();
    server.close();
    fs.rmSync(work, { recursive: true, force: true });
}
console.log(`screenshot: ${path.join(artefacts, 'page.png')}`);
