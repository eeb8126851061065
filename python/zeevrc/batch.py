"""Decoding many EVRC files at once, one task per file, on a Dask cluster.

    from zeevrc.batch import decode_files
    records = decode_files(paths, "out")                      # embedded local cluster
    records = decode_files(paths, "/shared/out", scheduler="tcp://sched:8786")

From the shell:

    python -m zeevrc.batch -o OUT [--scheduler ADDR] [--workers N] FILE...

Outputs follow the zeevrc tool's rules: each is written under a temporary
name in its directory and renamed when complete, an existing file is never
replaced without overwrite=True (-y), and a file that fails is reported
while the others carry on.

Output names: a container file DIR/NAME.ext becomes OUT/DIR/NAME.wav, where
DIR is the input's directory relative to the directory all inputs share
(so an archive's tree is mirrored and a flat list stays flat); a packet
capture DIR/CALL.pcap becomes the directory OUT/DIR/CALL/ with one file per
EVRC stream, named as the zeevrc tool names them. Inputs that would share
a name keep their extension in it (sample.evrc.wav, sample.qcp.wav).

Needs Dask (Debian: python3-dask, python3-distributed). On a cluster every
worker must have this package installed and see the input and output paths
(a shared file system); docs/python.md shows how to set one up.
"""

import argparse
import os
import sys
import tempfile
import time
import wave
from pathlib import Path

import numpy as np

import zeevrc

__all__ = ["FORMATS", "decode_files", "decode_one", "main"]

#: Output formats: 16-bit WAV, headerless 16-bit little-endian samples,
#: NumPy .npy files (int16).
FORMATS = ("wav", "raw", "npy")

# The permission bits new files get (the temporary files are private).
_UMASK = os.umask(0)
os.umask(_UMASK)


def _write_audio(fd, pcm, fmt):
    with os.fdopen(fd, "wb") as f:
        if fmt == "wav":
            with wave.open(f, "wb") as w:
                w.setnchannels(1)
                w.setsampwidth(2)
                w.setframerate(zeevrc.SAMPLE_RATE)
                w.writeframes(pcm.astype("<i2", copy=False).tobytes())
        elif fmt == "raw":
            f.write(pcm.astype("<i2", copy=False).tobytes())
        else:
            np.save(f, pcm)


def _write_output(target, pcm, fmt, overwrite):
    """Writes pcm to a temporary file beside target and moves it there;
    without overwrite an existing target is left alone (FileExistsError)."""
    target = Path(target)
    fd, temp = tempfile.mkstemp(prefix=f".{target.name}.zeevrc-", dir=target.parent)
    try:
        os.fchmod(fd, 0o666 & ~_UMASK)
        _write_audio(fd, pcm, fmt)
        if overwrite:
            os.replace(temp, target)
        else:
            # link() fails if the target appeared meanwhile: never clobbers.
            os.link(temp, target)
            os.unlink(temp)
    except BaseException:
        if os.path.lexists(temp):
            os.unlink(temp)
        raise


def _exists_error(path):
    return FileExistsError(f"{path}: already exists (use overwrite=True to replace it)")


def _plan(inputs, out_dir):
    """The output base of each input: out_dir, then the input's directory
    relative to the directory all inputs share, then its name without the
    extension; inputs sharing such a base keep their extension in it
    ("sample.evrc", "sample.qcp"). None for an input given twice."""
    parents = [os.path.dirname(p) for p in inputs]
    common = os.path.commonpath(parents) if parents else ""
    def base(p, whole):
        name = os.path.basename(p)
        stem, ext = os.path.splitext(name)
        return os.path.join(out_dir, os.path.relpath(os.path.dirname(p), common),
                            name if whole or not ext or not stem else stem)
    counts = {}
    for p in dict.fromkeys(inputs):
        counts[base(p, False)] = counts.get(base(p, False), 0) + 1
    seen = set()
    plan = []
    for p in inputs:
        if p in seen:
            plan.append(None)
            continue
        seen.add(p)
        plan.append(os.path.normpath(base(p, counts[base(p, False)] > 1)))
    return plan


def _target(path, base, fmt, capture):
    """A file's output file, or a capture's directory of stream files (never
    the name of the input itself)."""
    if not capture:
        return Path(f"{base}.{fmt}")
    if os.path.basename(base) == os.path.basename(path):
        return Path(f"{base}.streams")
    return Path(base)


def decode_one(path, base, *, format="wav", overwrite=False, postfilter=True, codebooks=None):
    """Decodes one file; the task each worker runs.

    base: the output without extension: a file goes to BASE.FORMAT, a
    capture's streams into the directory BASE (BASE.streams if BASE would be
    the input's own name).

    Never raises for a bad input: returns the record decode_files returns
    (status "error" and the message in ``error``). codebooks: as for
    zeevrc.decode_file; a CodebookSet cannot travel to other processes, so
    pass the file's path or text.
    """
    record = {"input": os.fspath(path), "output": None, "outputs": [], "frames": 0, "duration": 0.0,
              "damage": [], "status": "error", "error": None}
    try:
        if format not in FORMATS:
            raise ValueError(f"unknown output format '{format}' ({', '.join(FORMATS)})")
        name = zeevrc._file(path)
        capture = zeevrc._zeevrc.is_capture(name)
        target = _target(name, base, format, capture)
        record["output"] = os.fspath(target)
        if not capture and not overwrite and os.path.lexists(target):
            raise _exists_error(target)
        r = zeevrc._read(name, True, postfilter, codebooks, None, None, None)
        record["damage"] = [d["message"] if "offset" not in d else f"byte {d['offset']}: {d['message']}"
                            for d in r["damage"]]
        if capture:
            if not r["streams"]:
                raise ValueError(f"{name}: {r['no_stream_reason']}")
            os.makedirs(target, exist_ok=True)
            failed = []
            for s in r["streams"]:
                out = target / f"{s['name']}.{format}"
                if not overwrite and os.path.lexists(out):
                    failed.append(str(_exists_error(out)))
                    continue
                _write_output(out, s["pcm"], format, overwrite)
                record["outputs"].append(os.fspath(out))
                record["frames"] += s["frames"]
            if failed:
                raise FileExistsError("; ".join(failed))
        else:
            os.makedirs(target.parent, exist_ok=True)
            _write_output(target, r["pcm"], format, overwrite)
            record["outputs"].append(os.fspath(target))
            record["frames"] = r["frames"]
        record["duration"] = record["frames"] / 50.0
        record["status"] = "damaged" if r["lost_audio"] else "ok"
    except FileExistsError as e:
        record["error"] = str(e) if e.filename is None else f"{e.filename}: {e.strerror}"
    except (OSError, ValueError, TypeError, MemoryError, RuntimeError) as e:
        message = str(e)
        if isinstance(e, OSError) and e.filename is not None and e.strerror:
            message = f"{e.filename}: {e.strerror}"
        record["error"] = message
    return record


def _start_client(scheduler, workers):
    """A distributed.Client: on an embedded LocalCluster (scheduler None),
    the given scheduler address, or scheduler itself if it is a Client.
    Returns (client, what to close)."""
    from distributed import Client, LocalCluster

    if isinstance(scheduler, Client):
        return scheduler, []
    if scheduler is None:
        cluster = LocalCluster(n_workers=workers or os.cpu_count() or 1, threads_per_worker=1, processes=True,
                               host="127.0.0.1", dashboard_address=None)
        client = Client(cluster)
        return client, [client, cluster]
    if not isinstance(scheduler, str):
        raise TypeError(f"scheduler must be an address, a distributed.Client or None, not "
                        f"{type(scheduler).__name__}")
    client = Client(scheduler)
    return client, [client]


def decode_files(paths, out_dir, *, format="wav", scheduler=None, overwrite=False, workers=None, postfilter=True,
                 codebooks=None, progress=None):
    """Decodes many files, one Dask task per file; returns one record per
    input, in input order.

    paths: the input files (any kind zeevrc.decode_file reads).
    out_dir: where the outputs go (created if missing).
    format: "wav" (default), "raw" (16-bit little-endian samples) or "npy".
    scheduler: None starts an embedded distributed.LocalCluster of worker
        processes on this machine (``workers`` of them, default one per core;
        127.0.0.1 only, no dashboard) and stops it afterwards; an address
        ("tcp://host:8786") runs on that cluster; a distributed.Client is used
        as it is.
    overwrite: replace existing outputs (never done otherwise).
    postfilter, codebooks: as for zeevrc.decode_file (codebooks as a path or
        text, which every worker loads).
    workers: worker processes of the embedded cluster.
    progress: called as progress(done, total, record) after each file.

    Output names: see the module's documentation (the input tree is
    mirrored below out_dir; NAME.ext becomes NAME.wav).

    Each record is a dict: ``input``; ``output`` (the output file, or for a
    capture the directory of its streams' files; None if the input could not
    be opened); ``outputs`` (the files written); ``frames``; ``duration``
    (seconds); ``damage`` (one message per problem found in the input);
    ``status`` ("ok", "damaged": written but audio was concealed, or
    "error"); ``error`` (the message, or None). A failing file does not stop
    the others; an input given twice is decoded once (the second record is
    an error).
    """
    if format not in FORMATS:
        raise ValueError(f"unknown output format '{format}' ({', '.join(FORMATS)})")
    if isinstance(paths, (str, bytes, os.PathLike)):
        raise TypeError("paths must be a list of paths, not one path")
    inputs = [os.path.abspath(os.fspath(p)) for p in paths]
    out_dir = os.path.abspath(os.fspath(out_dir))
    if isinstance(codebooks, zeevrc.CodebookSet):
        raise TypeError("codebooks: pass the codebook file's path or text; a CodebookSet stays in this process")
    if codebooks is not None:
        # Read and checked here, once: each worker gets the text.
        codebooks, name = zeevrc._codebook_text(codebooks)
        zeevrc._parse_codebooks(codebooks, name)
    records = [None] * len(inputs)
    todo = []
    for i, base in enumerate(_plan(inputs, out_dir)):
        if base is None:
            records[i] = {"input": inputs[i], "output": None, "outputs": [], "frames": 0, "duration": 0.0,
                          "damage": [], "status": "error", "error": f"{inputs[i]}: given twice"}
        else:
            todo.append((i, base))
    if not todo:
        return records
    os.makedirs(out_dir, exist_ok=True)

    from distributed import as_completed

    client, close = _start_client(scheduler, workers)
    try:
        futures = {}
        for i, base in todo:
            f = client.submit(decode_one, inputs[i], base, format=format, overwrite=overwrite,
                              postfilter=postfilter, codebooks=codebooks, pure=False)
            futures[f] = i
        done = len(inputs) - len(todo)
        for f in as_completed(futures):
            i = futures[f]
            try:
                records[i] = f.result()
            except Exception as e:  # the task itself failed (a worker died): reported, the rest go on
                records[i] = {"input": inputs[i], "output": None, "outputs": [], "frames": 0, "duration": 0.0,
                              "damage": [], "status": "error", "error": f"{inputs[i]}: task failed: {e}"}
            done += 1
            if progress is not None:
                progress(done, len(inputs), records[i])
    finally:
        for c in close:
            c.close()
    return records


class _ProgressBar:
    def __init__(self, stream):
        self.stream = stream
        self.tty = stream.isatty()

    def __call__(self, done, total, record):
        if record["status"] == "error":
            self._clear()
            print(f"error: {record['error']}", file=self.stream)
        elif record["status"] == "damaged":
            self._clear()
            print(f"warning: {record['input']}: {len(record['damage'])} problem(s), audio concealed",
                  file=self.stream)
        if self.tty:
            width = 30
            filled = width * done // total
            self.stream.write(f"\r[{'#' * filled}{'.' * (width - filled)}] {done}/{total}")
            self.stream.flush()

    def _clear(self):
        if self.tty:
            self.stream.write("\r\033[K")

    def finish(self):
        if self.tty:
            self.stream.write("\n")


def summary(records, seconds):
    """The closing line of the command: counts, audio decoded, speed."""
    ok = sum(r["status"] == "ok" for r in records)
    damaged = sum(r["status"] == "damaged" for r in records)
    failed = sum(r["status"] == "error" for r in records)
    audio = sum(r["duration"] for r in records)
    speed = f", {audio / seconds:.0f}x real time" if seconds > 0 and audio > 0 else ""
    if audio >= 3600:
        amount = f"{audio / 3600:.2f} h"
    elif audio >= 60:
        amount = f"{audio / 60:.1f} min"
    else:
        amount = f"{audio:.1f} s"
    return (f"{len(records)} files: {ok} ok, {damaged} damaged, {failed} failed; "
            f"{amount} of audio in {seconds:.1f} s{speed}")


def main(argv=None):
    parser = argparse.ArgumentParser(
        prog="python -m zeevrc.batch",
        description="Decode many EVRC files (.evrc, .qcp, raw, pcap/pcapng) on a Dask cluster, one task per file.",
        epilog="Exit status: 0 all decoded, 3 some audio concealed (damaged input), 1 some file failed.")
    parser.add_argument("files", nargs="+", metavar="FILE")
    parser.add_argument("-o", "--output", required=True, metavar="OUT", help="output directory")
    parser.add_argument("--scheduler", metavar="ADDR",
                        help="a Dask scheduler (tcp://host:8786); default: an embedded local cluster")
    parser.add_argument("--workers", type=int, metavar="N",
                        help="worker processes of the embedded cluster (default: one per core)")
    parser.add_argument("-f", "--format", choices=FORMATS, default="wav", help="output format (default wav)")
    parser.add_argument("-y", "--overwrite", action="store_true", help="replace existing outputs")
    parser.add_argument("--no-postfilter", action="store_true", help="switch the adaptive postfilter off")
    parser.add_argument("--codebooks", metavar="FILE", default=os.environ.get("ZEEVRC_CODEBOOKS") or None,
                        help="decode with the complete tables of this codebook file (default: the file "
                             "ZEEVRC_CODEBOOKS names, as for the zeevrc tool, else the tables compiled in)")
    args = parser.parse_args(argv)
    if args.workers is not None and args.workers < 1:
        parser.error("--workers takes a number of at least 1")
    if args.workers is not None and args.scheduler:
        parser.error("--workers is for the embedded cluster; the scheduler's cluster has its own workers")

    bar = _ProgressBar(sys.stderr)
    start = time.monotonic()
    try:
        records = decode_files(args.files, args.output, format=args.format, scheduler=args.scheduler,
                               overwrite=args.overwrite, workers=args.workers, postfilter=not args.no_postfilter,
                               codebooks=args.codebooks, progress=bar)
    except (OSError, ValueError) as e:
        print(f"error: {e}", file=sys.stderr)
        return 1
    bar.finish()
    print(summary(records, time.monotonic() - start), file=sys.stderr)
    if any(r["status"] == "error" for r in records):
        return 1
    return 3 if any(r["status"] == "damaged" for r in records) else 0


if __name__ == "__main__":
    sys.exit(main())
