"""Speed of the Python package (figures in docs/performance.md).

    .venv/bin/python bench/python_bench.py --tool build/zeevrc [--cores 0,1,2,3]

1. decode_file on one hour of audio against `zeevrc decode` on the same
   file (best of 3 each, pinned to one core);
2. the per-call overhead of Decoder.decode: packets one call each against
   the same packets in one decode_stream call;
3. zeevrc.batch over 200 files of 3 minutes with 1 and with 4 local worker
   processes, the workers pinned to --cores and this process (client and
   scheduler) to --client-core; cluster start-up not counted.

The inputs are the sample stream repeated; they are written to a temporary
directory and removed afterwards.
"""

import argparse
import os
import subprocess
import sys
import tempfile
import time
from pathlib import Path

import zeevrc

ROOT = Path(__file__).resolve().parents[1]
SAMPLE = ROOT / "samples" / "sample.evrc"
HEADER = b"#!EVRC\n"


def repeated(path, copies):
    body = SAMPLE.read_bytes()[len(HEADER):]
    path.write_bytes(HEADER + body * copies)
    return path


def best(runs, fn):
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        fn()
        times.append(time.perf_counter() - start)
    return min(times)


def bench_file(tmp, tool, core):
    hour = repeated(tmp / "hour.evrc", 1200)  # 1200 x 3 s
    os.sched_setaffinity(0, {core})
    py = best(3, lambda: zeevrc.decode_file(hour))
    out = tmp / "hour.wav"

    def run_tool():
        subprocess.run(["taskset", "-c", str(core), tool, "decode", "-q", "-y", str(hour), "-o", str(out)],
                       check=True)

    cpp = best(3, run_tool)
    print(f"decode_file, 1 h of audio: {py:.3f} s; zeevrc decode: {cpp:.3f} s; "
          f"ratio {py / cpp:.3f} ({3600 / py:.0f}x real time)")


def bench_packets(core):
    os.sched_setaffinity(0, {core})
    body = SAMPLE.read_bytes()[len(HEADER):]
    sizes = {0: 1, 1: 3, 3: 11, 4: 23}
    packets, at = [], 0
    while at < len(body):
        packets.append(body[at:at + sizes[body[at]]])
        at += sizes[body[at]]
    packets *= 200  # 30,000 packets, 10 minutes
    stream = b"".join(packets)

    def one_by_one():
        dec = zeevrc.Decoder()
        for p in packets:
            dec.decode(p)

    single = best(3, one_by_one)
    whole = best(3, lambda: zeevrc.Decoder().decode_stream(stream))
    n = len(packets)
    print(f"Decoder.decode: {1e6 * single / n:.2f} us per packet; decode_stream: {1e6 * whole / n:.2f} us "
          f"per packet; overhead per call {1e6 * (single - whole) / n:.2f} us")


def bench_batch(tmp, cores, client_core):
    from distributed import Client, LocalCluster

    from zeevrc import batch

    files = []
    one = repeated(tmp / "src.evrc", 60)  # 3 minutes each
    for k in range(200):
        p = tmp / "in" / f"call{k:03d}.evrc"
        p.parent.mkdir(exist_ok=True)
        os.link(one, p)
        files.append(p)
    results = {}
    for workers in (1, 4):
        # The worker processes inherit the affinity they start with.
        os.sched_setaffinity(0, set(cores))
        cluster = LocalCluster(n_workers=workers, threads_per_worker=1, processes=True, host="127.0.0.1",
                               dashboard_address=None)
        client = Client(cluster)
        os.sched_setaffinity(0, {client_core})
        out = tmp / f"out{workers}"
        start = time.perf_counter()
        records = batch.decode_files(files, out, scheduler=client)
        results[workers] = time.perf_counter() - start
        client.close()
        cluster.close()
        assert all(r["status"] == "ok" for r in records)
        hours = sum(r["duration"] for r in records) / 3600
        print(f"batch, 200 files ({hours:.2f} h), {workers} worker(s) on cores {sorted(cores)}: "
              f"{results[workers]:.2f} s ({hours * 3600 / results[workers]:.0f}x real time)")
    print(f"batch speed-up, 4 workers over 1: {results[1] / results[4]:.2f}x")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tool", required=True, help="the zeevrc tool of a Release build")
    parser.add_argument("--core", type=int, default=0, help="the core for the single-core figures")
    parser.add_argument("--cores", default="1,2,3,4", help="the cores of the batch workers")
    parser.add_argument("--client-core", type=int, default=0, help="the core of the batch client and scheduler")
    args = parser.parse_args()
    print(f"codebooks: {zeevrc.codebooks_kind()}; python {sys.version.split()[0]}")
    with tempfile.TemporaryDirectory() as d:
        tmp = Path(d)
        bench_file(tmp, args.tool, args.core)
        bench_packets(args.core)
        bench_batch(tmp, [int(c) for c in args.cores.split(",")], args.client_core)


if __name__ == "__main__":
    main()
