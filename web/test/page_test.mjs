// The page in a real browser: Debian's chromium, headless, driven by
// playwright-core. Serves the built page from 127.0.0.1, opens
// samples/sample.qcp through the file input, checks what the page says
// against `zeevrc info`, downloads the WAV through the page's link and
// compares it with `zeevrc decode`; plays and pauses; checks that it
// reflows at 200 % zoom and asked for nothing but its own files; then does
// the same from file://.
// With PACKAGE_DIR, the npm package's browser module is imported in a page
// and decodes the sample to the same WAV; with CODEBOOK_FILE, the served page
// loads it through its button and the WAV is then the one `zeevrc decode
// --codebooks CODEBOOK_FILE` writes.
//
//   node page_test.mjs SITE_DIR ZEEVRC_TOOL SAMPLE.qcp ARTEFACT_DIR [PACKAGE_DIR [CODEBOOK_FILE]]
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { pathToFileURL } from 'node:url';
import { chromium } from 'playwright-core';

const [site, tool, sample, artefacts, packageDir, codebookFile] = process.argv.slice(2);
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
function nativeWav(...options) {
    const out = path.join(work, 'native.wav');
    execFileSync(tool, ['decode', '-q', '-y', sample, '-o', out, ...options]);
    return fs.readFileSync(out);
}
const expected = nativeWav();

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

// The WAV behind the file's download link, fetched as a user gets it: by a click.
async function downloadWav(page, file, label) {
    const base = path.basename(sample).replace(/\.[^.]*$/, '');
    const link = file.locator(`a[download="${base}.wav"]`);
    assert.equal(await link.count(), 1, `${label}: a download link named ${base}.wav`);
    const [download] = await Promise.all([page.waitForEvent('download'), link.click()]);
    assert.equal(download.suggestedFilename(), `${base}.wav`);
    const saved = path.join(work, `${label}.wav`);
    await download.saveAs(saved);
    return fs.readFileSync(saved);
}

function sameWav(got, want, label) {
    assert.equal(got.length, want.length, `${label}: WAV size`);
    const a = new Int16Array(got.buffer, got.byteOffset + 44, (got.length - 44) / 2);
    const b = new Int16Array(want.buffer, want.byteOffset + 44, (want.length - 44) / 2);
    const first = a.findIndex((s, i) => s !== b[i]);
    assert.equal(first, -1, `${label}: samples differ from zeevrc decode from sample ${first}`);
    assert.ok(got.equals(want), `${label}: the WAV is byte for byte the one zeevrc decode writes`);
}

async function checkPage(url, label, screenshot, codebooks) {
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

    sameWav(await downloadWav(page, file, label), expected, label);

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

    // At 200 % zoom the window is half as many CSS pixels wide: the page
    // reflows instead of scrolling sideways.
    await page.setViewportSize({ width: 550, height: 1000 });
    const [scrollWidth, clientWidth] = await page.evaluate(
        () => [document.documentElement.scrollWidth, document.documentElement.clientWidth]);
    assert.ok(scrollWidth <= clientWidth, `${label}: ${scrollWidth} px wide in a 550 px window`);
    await page.setViewportSize({ width: 1100, height: 1000 });

    // Ten minutes of audio: decoded in the worker, the page reporting
    // progress as it goes (every message is a task of its own on the page).
    const evrc = fs.readFileSync(path.join(path.dirname(sample), 'sample.evrc'));
    const header = Buffer.from('#!EVRC\n');
    const body = evrc.subarray(header.length);
    const long = Buffer.concat([header, ...Array(200).fill(body)]);
    await page.evaluate(() => {
        window.progressSeen = [];
        new MutationObserver((changes) => {
            for (const c of changes) {
                const t = c.target.nodeType === 3 ? c.target.parentNode : c.target;
                if (t.classList && t.classList.contains('state')) window.progressSeen.push(t.textContent);
            }
        }).observe(document.getElementById('file-list'), { subtree: true, childList: true, characterData: true });
    });
    await page.locator('input[type="file"]').setInputFiles({ name: 'long.evrc', mimeType: 'application/octet-stream', buffer: long });
    const longFile = page.locator('article.file').nth(1);
    await longFile.locator('[data-field="duration"]').waitFor({ timeout: 120000 });
    assert.equal(await longFile.locator('[data-field="duration"]').textContent(), '600.000 s', `${label}: long file`);
    const seen = await page.evaluate(() => window.progressSeen);
    const partial = seen.filter((t) => /Decoding… ([1-9]|[1-9][0-9]) %$/.test(t));
    assert.ok(partial.length > 0, `${label}: progress while decoding the long file: ${seen.join(' | ')}`);

    if (codebooks) {
        const [chooser] = await Promise.all([page.waitForEvent('filechooser'), page.click('#load-codebooks')]);
        await chooser.setFiles(codebooks);
        await file.locator('[data-field="tables"]', { hasText: 'codebook file' }).waitFor();
        assert.equal(await page.locator('#provisional').isVisible(), false, `${label}: notice gone`);
        sameWav(await downloadWav(page, file, `${label}-codebooks`), nativeWav('--codebooks', codebooks),
            `${label}, loaded tables`);
        console.log(`ok  ${label}: codebook file loaded, WAV identical to zeevrc decode --codebooks`);
    }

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
    await checkPage(`${origin}/index.html`, 'served', path.join(artefacts, 'page.png'), codebookFile);
    await checkPage(pathToFileURL(path.join(path.resolve(site), 'index.html')).href, 'file', null);
    if (packageDir) await checkPackage();
} finally {
    await browser.close();
    server.close();
    fs.rmSync(work, { recursive: true, force: true });
}
console.log(`screenshot: ${path.join(artefacts, 'page.png')}`);
