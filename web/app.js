// The zeevrc page: opens files, has them decoded by the worker, shows what
// they are, plays them, draws waveform, spectrogram and rate timeline, and
// offers each as a WAV download. Nothing is sent anywhere: the files are
// read from disk by the browser and decoded in the worker.
/* global ZEEVRC_WORKER_SOURCE */
'use strict';

(function () {
    const RATE_CLASSES = [
        { key: 'full', label: 'full rate', colour: '--full' },
        { key: 'half', label: 'half rate', colour: '--half' },
        { key: 'eighth', label: 'eighth rate', colour: '--eighth' },
        { key: 'blank', label: 'blank (lost)', colour: '--blank' },
        { key: 'concealed', label: 'concealed', colour: '--concealed' },
    ];

    const input = document.getElementById('files');
    const drop = document.getElementById('drop');
    const list = document.getElementById('file-list');
    const empty = document.getElementById('empty');
    const template = document.getElementById('file-template');
    const postfilterBox = document.getElementById('postfilter');
    const tablesState = document.getElementById('tables-state');
    const provisional = document.getElementById('provisional');
    const loadCodebooksButton = document.getElementById('load-codebooks');

    const files = new Map(); // id -> entry
    let nextId = 1;
    let loadedTables = false;
    let nextPickIsCodebooks = false;

    const worker = new Worker(URL.createObjectURL(new Blob([ZEEVRC_WORKER_SOURCE], { type: 'text/javascript' })));
    worker.onmessage = (event) => receive(event.data);
    worker.onerror = (event) => {
        tablesState.textContent = 'The decoder could not start: ' + (event.message || 'unknown error');
    };

    function cssColour(name) {
        return getComputedStyle(document.documentElement).getPropertyValue(name).trim() || '#888';
    }

    function timeText(seconds) {
        const m = Math.floor(seconds / 60);
        const s = seconds - 60 * m;
        return m + ':' + (s < 10 ? '0' : '') + s.toFixed(1);
    }

    function wavName(name) {
        const base = name.replace(/\.[^./\\]*$/, '');
        return (base || name || 'audio') + '.wav';
    }

    // "full 69, half 21, eighth 58, blank 2", as the zeevrc tool writes it.
    function rateText(r) {
        let s = `full ${r.full}, half ${r.half}, eighth ${r.eighth}, blank ${r.blank}`;
        if (r.erasure) s += `, erasure ${r.erasure}`;
        if (r.quarter) s += `, quarter-rate ${r.quarter}`;
        return s;
    }

    function isPacketCapture(b) {
        if (b.length < 4) return false;
        const m = ((b[0] << 24) | (b[1] << 16) | (b[2] << 8) | b[3]) >>> 0;
        return [0xa1b2c3d4, 0xd4c3b2a1, 0xa1b23c4d, 0x4d3cb2a1, 0x0a0d0d0a].includes(m);
    }

    function isCodebookFile(b) {
        const head = new TextDecoder('utf-8', { fatal: false }).decode(b.subarray(0, 65536));
        return /^\s*\[(lsp_full|lsp_half|lsp_eighth|energy_eighth)\]/m.test(head);
    }

    // ------------------------------------------------------------------
    // Opening files.

    async function openFiles(fileList, asCodebooks) {
        for (const file of Array.from(fileList)) {
            const bytes = new Uint8Array(await file.arrayBuffer());
            if (asCodebooks || isCodebookFile(bytes)) {
                loadTables(file.name, bytes);
                continue;
            }
            addFile(file.name, bytes);
        }
    }

    function addFile(name, bytes) {
        const id = nextId++;
        const node = template.content.firstElementChild.cloneNode(true);
        const entry = {
            id,
            name,
            bytes,
            node,
            audio: null,
            url: null,
            result: null,
            el: {
                name: node.querySelector('.name'),
                state: node.querySelector('.state'),
                progress: node.querySelector('.progress'),
                info: node.querySelector('.info'),
                player: node.querySelector('.player'),
                play: node.querySelector('.play'),
                time: node.querySelector('.time'),
                download: node.querySelector('.download'),
                view: node.querySelector('.view'),
                waveform: node.querySelector('.waveform'),
                spectrogram: node.querySelector('.spectrogram'),
                timeline: node.querySelector('.timeline'),
                cursor: node.querySelector('.cursor'),
                legend: node.querySelector('.legend'),
            },
        };
        node.dataset.file = name;
        entry.el.name.textContent = name;
        node.setAttribute('aria-label', name);
        files.set(id, entry);
        list.appendChild(node);
        empty.hidden = true;
        wirePlayer(entry);
        if (isPacketCapture(bytes)) {
            fail(entry, 'This is a packet capture (pcap/pcapng). Captures need the desktop tool: zeevrc decode ' +
                name);
            return;
        }
        startDecode(entry);
    }

    function startDecode(entry) {
        entry.el.state.classList.remove('error');
        entry.el.state.textContent = 'Decoding…';
        entry.el.progress.hidden = false;
        entry.el.progress.value = 0;
        entry.node.setAttribute('aria-busy', 'true');
        // The worker gets a copy: the page keeps the bytes to decode again
        // with other tables.
        worker.postMessage({ type: 'decode', id: entry.id, bytes: entry.bytes.slice(), postfilter: postfilterBox.checked });
    }

    function fail(entry, message) {
        entry.node.removeAttribute('aria-busy');
        entry.el.progress.hidden = true;
        entry.el.state.textContent = message;
        entry.el.state.classList.add('error');
    }

    function loadTables(name, bytes) {
        tablesState.textContent = `Reading the codebook file ${name}…`;
        worker.postMessage({ type: 'codebooks', text: new TextDecoder().decode(bytes), name });
    }

    // ------------------------------------------------------------------
    // Worker messages.

    function receive(m) {
        if (m.type === 'ready') {
            showTables(m.completeCodebooks);
            return;
        }
        if (m.type === 'codebooks') {
            if (m.ok) {
                loadedTables = true;
                showTables(true);
                tablesState.textContent = 'Complete tables loaded from your codebook file (kept in this page only). ' +
                    'Open files are decoded again with them.';
                for (const entry of files.values()) {
                    if (entry.result || entry.el.state.classList.contains('error')) startDecode(entry);
                }
            } else {
                tablesState.textContent = 'The codebook file was not taken: ' + m.message;
            }
            return;
        }
        const entry = files.get(m.id);
        if (!entry) {
            if (m.type === 'failed') tablesState.textContent = m.message;
            return;
        }
        if (m.type === 'progress') {
            entry.el.progress.max = m.total;
            entry.el.progress.value = m.done;
            entry.el.state.textContent = `Decoding… ${Math.round((100 * m.done) / Math.max(1, m.total))} %`;
        } else if (m.type === 'failed') {
            fail(entry, `Cannot decode ${entry.name}: ${m.message}`);
        } else if (m.type === 'decoded') {
            show(entry, m);
        }
    }

    function showTables(complete) {
        if (complete) {
            provisional.hidden = true;
            tablesState.textContent = loadedTables
                ? 'Complete tables loaded from your codebook file (kept in this page only).'
                : 'This decoder holds the complete codebook tables.';
        } else {
            provisional.hidden = false;
            tablesState.textContent = 'Provisional tables: see below.';
        }
    }

    // ------------------------------------------------------------------
    // Results.

    function addInfo(entry, term, value, field) {
        const dt = document.createElement('dt');
        dt.textContent = term;
        const dd = document.createElement('dd');
        dd.textContent = value;
        if (field) dd.dataset.field = field;
        entry.el.info.append(dt, dd);
    }

    function show(entry, m) {
        const info = m.info;
        entry.result = m;
        entry.node.removeAttribute('aria-busy');
        entry.el.progress.hidden = true;
        entry.el.state.textContent = 'Decoded.';
        entry.el.info.replaceChildren();
        addInfo(entry, 'Container', info.containerName, 'container');
        if (info.qcp) {
            const q = info.qcp;
            addInfo(entry, 'Codec', (q.codecIsEvrc ? 'EVRC' : 'unknown (read as EVRC)') + `, "${q.codecName}"`, 'codec');
            if (q.label) addInfo(entry, 'Label', q.label, 'label');
        }
        addInfo(entry, 'Duration', (info.duration).toFixed(3) + ' s', 'duration');
        addInfo(entry, 'Frames', String(info.frames), 'frames');
        addInfo(entry, 'Rates', rateText(info.rates), 'rates');
        const o = info.outcomes;
        const concealed = o.erased + o.invalid;
        addInfo(entry, 'Concealed',
            concealed === 0 ? 'none'
                : `${concealed} frame${concealed === 1 ? '' : 's'} (${o.erased} lost or erased, ${o.invalid} failing a check)`,
            'concealed');
        const damage = info.damage;
        addInfo(entry, 'Damage',
            damage.length === 0 ? 'none'
                : damage.map((d) => `offset ${d.offset}: ${d.message}${d.lostAudio ? '' : ' (no audio lost)'}`).join('; '),
            'damage');
        addInfo(entry, 'Tables', { provisional: 'provisional', complete: 'complete', loaded: 'complete, from your codebook file' }[info.tables],
            'tables');
        addInfo(entry, 'Postfilter', info.postfilter ? 'on' : 'off', 'postfilter');

        if (entry.url) URL.revokeObjectURL(entry.url);
        entry.url = URL.createObjectURL(new Blob([m.wav], { type: 'audio/wav' }));
        const name = wavName(entry.name);
        entry.el.download.href = entry.url;
        entry.el.download.download = name;
        entry.el.download.textContent = 'Download ' + name;
        if (entry.audio) {
            entry.audio.pause();
        }
        entry.audio = new Audio(entry.url);
        entry.audio.preload = 'auto';
        entry.audio.addEventListener('ended', () => setPlaying(entry, false));
        entry.audio.addEventListener('pause', () => setPlaying(entry, false));
        entry.audio.addEventListener('play', () => setPlaying(entry, true));
        entry.duration = info.duration;
        entry.el.view.setAttribute('aria-valuemax', info.duration.toFixed(2));
        entry.el.player.hidden = false;
        legend(entry, m.frames);
        draw(entry);
        moveCursor(entry, 0);
    }

    function frameClass(frames, i) {
        const type = frames.type[i];
        const outcome = frames.outcome[i];
        if (type === 0 || type === 2 || type === 5) return 3; // blank, quarter rate, erasure: lost
        if (outcome === 1 || outcome === 2) return 4; // concealed
        if (type === 4) return 0;
        if (type === 3) return 1;
        return 2;
    }

    function legend(entry, frames) {
        const counts = [0, 0, 0, 0, 0];
        for (let i = 0; i < frames.type.length; ++i) counts[frameClass(frames, i)] += 1;
        entry.el.legend.replaceChildren();
        RATE_CLASSES.forEach((c, k) => {
            const li = document.createElement('li');
            li.style.setProperty('--swatch', `var(${c.colour})`);
            li.textContent = `${c.label}: ${counts[k]}`;
            li.dataset.rate = c.key;
            entry.el.legend.appendChild(li);
        });
        const summary = RATE_CLASSES.map((c, k) => `${c.label} ${counts[k]}`).join(', ');
        entry.el.timeline.setAttribute('aria-label', 'Frame rates over time: ' + summary);
    }

    function fitCanvas(canvas) {
        const ratio = window.devicePixelRatio || 1;
        const w = Math.max(1, Math.round(canvas.clientWidth * ratio));
        const h = Math.max(1, Math.round(canvas.clientHeight * ratio));
        if (canvas.width !== w || canvas.height !== h) {
            canvas.width = w;
            canvas.height = h;
        }
        return canvas.getContext('2d');
    }

    function draw(entry) {
        const m = entry.result;
        if (!m || entry.el.player.hidden) return;

        // Waveform: smallest and largest sample per column.
        const wc = entry.el.waveform;
        let g = fitCanvas(wc);
        g.clearRect(0, 0, wc.width, wc.height);
        const columns = m.peaks.length / 2;
        const mid = wc.height / 2;
        g.fillStyle = cssColour('--full');
        for (let x = 0; x < wc.width; ++x) {
            const c = Math.min(columns - 1, Math.floor((x * columns) / wc.width));
            const lo = m.peaks[2 * c] / 32768;
            const hi = m.peaks[2 * c + 1] / 32768;
            const top = mid - hi * mid;
            g.fillRect(x, top, 1, Math.max(1, (hi - lo) * mid));
        }

        // Spectrogram: low frequencies at the bottom.
        const sc = entry.el.spectrogram;
        g = fitCanvas(sc);
        const bins = m.spectrumBins;
        const scolumns = m.spectrogram.length / bins;
        const image = g.createImageData(scolumns, bins);
        for (let c = 0; c < scolumns; ++c) {
            for (let b = 0; b < bins; ++b) {
                const v = m.spectrogram[c * bins + b];
                const p = ((bins - 1 - b) * scolumns + c) * 4;
                image.data[p] = Math.min(255, v * 1.6);
                image.data[p + 1] = Math.max(0, v * 1.4 - 110);
                image.data[p + 2] = Math.max(0, 120 - Math.abs(v - 110)) + Math.max(0, v - 215) * 3;
                image.data[p + 3] = 255;
            }
        }
        const off = document.createElement('canvas');
        off.width = scolumns;
        off.height = bins;
        off.getContext('2d').putImageData(image, 0, 0);
        g.imageSmoothingEnabled = true;
        g.drawImage(off, 0, 0, sc.width, sc.height);

        // Rate timeline.
        const tc = entry.el.timeline;
        g = fitCanvas(tc);
        const colours = RATE_CLASSES.map((c) => cssColour(c.colour));
        const frames = m.frames;
        const n = frames.type.length;
        g.fillStyle = '#fff';
        g.fillRect(0, 0, tc.width, tc.height);
        for (let i = 0; i < n; ++i) {
            const x0 = Math.floor((i * tc.width) / n);
            const x1 = Math.max(x0 + 1, Math.floor(((i + 1) * tc.width) / n));
            g.fillStyle = colours[frameClass(frames, i)];
            g.fillRect(x0, 0, x1 - x0, tc.height);
        }
    }

    // ------------------------------------------------------------------
    // Playing.

    function setPlaying(entry, playing) {
        entry.el.play.textContent = playing ? 'Pause' : 'Play';
        entry.el.play.setAttribute('aria-pressed', playing ? 'true' : 'false');
        if (playing) tick(entry);
    }

    function moveCursor(entry, seconds) {
        const d = entry.duration || 0;
        const f = d > 0 ? Math.min(1, Math.max(0, seconds / d)) : 0;
        entry.el.cursor.style.left = `calc(${(f * 100).toFixed(3)}% - 1px)`;
        entry.el.time.textContent = `${timeText(seconds)} / ${timeText(d)}`;
        entry.el.view.setAttribute('aria-valuenow', seconds.toFixed(2));
        entry.el.view.setAttribute('aria-valuetext', `${timeText(seconds)} of ${timeText(d)}`);
    }

    function tick(entry) {
        if (!entry.audio) return;
        moveCursor(entry, entry.audio.currentTime);
        if (!entry.audio.paused) requestAnimationFrame(() => tick(entry));
    }

    function seek(entry, seconds) {
        if (!entry.audio) return;
        const t = Math.min(Math.max(0, seconds), entry.duration);
        entry.audio.currentTime = t;
        moveCursor(entry, t);
    }

    function wirePlayer(entry) {
        entry.el.play.addEventListener('click', () => {
            if (!entry.audio) return;
            if (entry.audio.paused) {
                for (const other of files.values()) {
                    if (other !== entry && other.audio && !other.audio.paused) other.audio.pause();
                }
                if (entry.audio.ended) entry.audio.currentTime = 0;
                entry.audio.play().catch((e) => {
                    entry.el.state.textContent = 'Cannot play: ' + e.message;
                });
            } else {
                entry.audio.pause();
            }
        });
        entry.el.view.addEventListener('click', (event) => {
            const box = entry.el.view.getBoundingClientRect();
            seek(entry, ((event.clientX - box.left) / box.width) * entry.duration);
        });
        entry.el.view.addEventListener('keydown', (event) => {
            if (!entry.audio) return;
            const t = entry.audio.currentTime;
            const keys = {
                ArrowLeft: t - 1, ArrowRight: t + 1, PageDown: t - 10, PageUp: t + 10, Home: 0, End: entry.duration,
            };
            if (event.key in keys) {
                event.preventDefault();
                seek(entry, keys[event.key]);
            } else if (event.key === ' ' || event.key === 'Enter') {
                event.preventDefault();
                entry.el.play.click();
            }
        });
    }

    // ------------------------------------------------------------------
    // Page wiring.

    input.addEventListener('change', () => {
        const asCodebooks = nextPickIsCodebooks;
        nextPickIsCodebooks = false;
        openFiles(input.files, asCodebooks).finally(() => {
            input.value = '';
        });
    });
    loadCodebooksButton.addEventListener('click', () => {
        nextPickIsCodebooks = true;
        input.click();
    });
    // The picker may be closed without a file: the next pick is a recording again.
    input.addEventListener('cancel', () => {
        nextPickIsCodebooks = false;
    });
    for (const name of ['dragenter', 'dragover']) {
        drop.addEventListener(name, (event) => {
            event.preventDefault();
            drop.classList.add('over');
        });
    }
    for (const name of ['dragleave', 'drop']) {
        drop.addEventListener(name, () => drop.classList.remove('over'));
    }
    drop.addEventListener('drop', (event) => {
        event.preventDefault();
        if (event.dataTransfer && event.dataTransfer.files) openFiles(event.dataTransfer.files, false);
    });
    // Dropping elsewhere on the page must not make the browser open the file.
    window.addEventListener('dragover', (event) => event.preventDefault());
    window.addEventListener('drop', (event) => event.preventDefault());

    let resizeTimer = 0;
    window.addEventListener('resize', () => {
        clearTimeout(resizeTimer);
        resizeTimer = setTimeout(() => files.forEach(draw), 100);
    });
})();
