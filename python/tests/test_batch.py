"""zeevrc.batch on a 2-worker LocalCluster (127.0.0.1): the files written
equal single-file decoding, bad files are reported and the rest carry on,
existing outputs are never replaced unless asked."""

import os
import shutil
import subprocess
import sys
import wave

import numpy as np
import pytest

import zeevrc
from zeevrc import batch
from conftest import SAMPLES


@pytest.fixture(scope="module")
def cluster():
    import distributed
    c = distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True, host="127.0.0.1",
                                 dashboard_address=None)
    yield c
    c.close()


@pytest.fixture(scope="module")
def client(cluster):
    import distributed
    c = distributed.Client(cluster)
    yield c
    c.close()


@pytest.fixture()
def inputs(tmp_path, lossy_call):
    src = tmp_path / "in"
    (src / "day2").mkdir(parents=True)
    shutil.copy(SAMPLES / "sample.evrc", src / "a.evrc")
    shutil.copy(SAMPLES / "sample.qcp", src / "day2" / "b.qcp")
    shutil.copy(SAMPLES / "sample.qcp", src / "day2" / "b.evrc")  # same stem: both keep their extension
    shutil.copy(lossy_call, src / "call.pcap")
    (src / "notes.txt").write_text("not EVRC\n")
    cut = (SAMPLES / "sample.evrc").read_bytes()[:-5]
    (src / "cut.evrc").write_bytes(cut)
    return src


def read_wav(path):
    with wave.open(str(path), "rb") as w:
        assert (w.getnchannels(), w.getsampwidth(), w.getframerate()) == (1, 2, 8000)
        return np.frombuffer(w.readframes(w.getnframes()), "<i2")


def test_batch_equals_single_file_decoding(client, inputs, tmp_path):
    names = ["a.evrc", "day2/b.qcp", "day2/b.evrc", "notes.txt", "cut.evrc", "call.pcap", "missing.qcp"]
    paths = [inputs / n for n in names]
    seen = []
    out = tmp_path / "out"
    records = batch.decode_files(paths, out, scheduler=client, progress=lambda d, t, r: seen.append((d, t)))
    assert [r["input"] for r in records] == [str(p) for p in paths]
    assert sorted(seen) == [(k, len(paths)) for k in range(1, len(paths) + 1)]
    by = {n: r for n, r in zip(names, records)}

    assert by["a.evrc"]["status"] == "ok" and by["a.evrc"]["error"] is None
    assert by["a.evrc"]["output"] == str(out / "a.wav")
    assert by["day2/b.qcp"]["output"] == str(out / "day2" / "b.qcp.wav")
    assert by["day2/b.evrc"]["output"] == str(out / "day2" / "b.evrc.wav")
    for n in ("a.evrc", "day2/b.qcp", "day2/b.evrc", "cut.evrc"):
        pcm, _ = zeevrc.decode_file(inputs / n)
        assert np.array_equal(read_wav(by[n]["output"]), pcm), n
        assert by[n]["frames"] * 160 == len(pcm) and by[n]["duration"] == by[n]["frames"] / 50

    assert by["cut.evrc"]["status"] == "damaged"
    assert by["cut.evrc"]["damage"] == [f"byte {d['offset']}: {d['message']}"
                                        for d in zeevrc.info(inputs / "cut.evrc")["damage"]]
    assert by["notes.txt"]["status"] == "error" and "not a recognised EVRC file" in by["notes.txt"]["error"]
    assert by["missing.qcp"]["status"] == "error" and "No such file" in by["missing.qcp"]["error"]

    call = by["call.pcap"]
    assert call["status"] == "damaged" and call["output"] == str(out / "call")
    streams = zeevrc.read_capture(inputs / "call.pcap")
    assert sorted(call["outputs"]) == sorted(str(out / "call" / f"{s.name}.wav") for s in streams)
    for s in streams:
        assert np.array_equal(read_wav(out / "call" / f"{s.name}.wav"), s.pcm)
    # Nothing but the outputs: no temporary file is left behind.
    written = sorted(str(p.relative_to(out)) for p in out.rglob("*") if p.is_file())
    assert written == sorted(["a.wav", "day2/b.qcp.wav", "day2/b.evrc.wav", "cut.wav"] +
                             [f"call/{s.name}.wav" for s in streams])


def test_existing_outputs_are_kept_unless_overwrite(client, tmp_path):
    out = tmp_path / "out"
    out.mkdir()
    (out / "sample.wav").write_bytes(b"keep")
    (r,) = batch.decode_files([SAMPLES / "sample.evrc"], out, scheduler=client)
    assert r["status"] == "error" and "already exists" in r["error"]
    assert (out / "sample.wav").read_bytes() == b"keep"
    (r,) = batch.decode_files([SAMPLES / "sample.evrc"], out, scheduler=client, overwrite=True, format="raw")
    assert r["status"] == "ok" and r["output"] == str(out / "sample.raw")
    (r,) = batch.decode_files([SAMPLES / "sample.evrc"], out, scheduler=client, overwrite=True)
    assert r["status"] == "ok"
    assert np.array_equal(read_wav(out / "sample.wav"), zeevrc.decode_file(SAMPLES / "sample.evrc")[0])
    assert np.array_equal(np.fromfile(out / "sample.raw", "<i2"), read_wav(out / "sample.wav"))


@pytest.mark.parametrize("fmt", ["raw", "npy"])
def test_output_formats(client, tmp_path, fmt):
    (r,) = batch.decode_files([SAMPLES / "sample.qcp"], tmp_path, scheduler=client, format=fmt, postfilter=False)
    pcm, _ = zeevrc.decode_file(SAMPLES / "sample.qcp", postfilter=False)
    got = np.fromfile(r["output"], "<i2") if fmt == "raw" else np.load(r["output"])
    assert np.array_equal(got, pcm)


def test_batch_with_a_codebook_file(client, tmp_path, random_stream, codebook_file):
    (r,) = batch.decode_files([random_stream], tmp_path, scheduler=client, codebooks=codebook_file)
    pcm, _ = zeevrc.decode_file(random_stream, codebooks=codebook_file)
    assert r["status"] == "ok" and np.array_equal(read_wav(r["output"]), pcm)
    with pytest.raises(TypeError, match="CodebookSet"):
        batch.decode_files([random_stream], tmp_path, codebooks=zeevrc.load_codebooks(codebook_file))
    broken = tmp_path / "broken.txt"
    broken.write_text("[lsp_full]\n")
    with pytest.raises(ValueError, match="broken.txt"):
        batch.decode_files([random_stream], tmp_path, codebooks=broken)


def test_a_scheduler_address(cluster, tmp_path):
    assert cluster.scheduler_address.startswith("tcp://127.0.0.1:")
    (r,) = batch.decode_files([SAMPLES / "sample.evrc"], tmp_path, scheduler=cluster.scheduler_address)
    assert r["status"] == "ok"
    assert np.array_equal(read_wav(r["output"]), zeevrc.decode_file(SAMPLES / "sample.evrc")[0])


def test_an_input_given_twice_is_decoded_once(client, tmp_path):
    records = batch.decode_files([SAMPLES / "sample.qcp", SAMPLES / "sample.qcp"], tmp_path, scheduler=client)
    assert [r["status"] for r in records] == ["ok", "error"]
    assert "given twice" in records[1]["error"]


def test_bad_arguments(tmp_path):
    with pytest.raises(ValueError, match="unknown output format"):
        batch.decode_files([SAMPLES / "sample.qcp"], tmp_path, format="mp3")
    with pytest.raises(TypeError, match="list of paths"):
        batch.decode_files(str(SAMPLES / "sample.qcp"), tmp_path)
    with pytest.raises(TypeError, match="scheduler"):
        batch.decode_files([SAMPLES / "sample.qcp"], tmp_path, scheduler=8786)


def test_the_command_on_an_embedded_cluster(tmp_path, inputs, random_stream, codebook_file):
    """python -m zeevrc.batch: its own LocalCluster (2 workers), a summary,
    the tool's exit statuses."""
    out = tmp_path / "out"
    env = {k: v for k, v in os.environ.items() if k != "ZEEVRC_CODEBOOKS"}
    run = subprocess.run([sys.executable, "-m", "zeevrc.batch", "-o", str(out), "--workers", "2",
                          str(inputs / "a.evrc"), str(inputs / "notes.txt"), str(inputs / "cut.evrc")],
                         capture_output=True, text=True, timeout=300, env=env)
    assert run.returncode == 1, run.stderr
    assert "error: " + str(inputs / "notes.txt") in run.stderr
    assert "3 files: 1 ok, 1 damaged, 1 failed" in run.stderr
    assert np.array_equal(read_wav(out / "a.wav"), zeevrc.decode_file(inputs / "a.evrc")[0])
    run = subprocess.run([sys.executable, "-m", "zeevrc.batch", "-o", str(out), "--workers", "2", "-y",
                          str(inputs / "a.evrc")], capture_output=True, text=True, timeout=300, env=env)
    assert run.returncode == 0, run.stderr
    # --codebooks, or the file ZEEVRC_CODEBOOKS names, as the tool takes them.
    for extra, more_env in ((["--codebooks", str(codebook_file)], {}), ([], {"ZEEVRC_CODEBOOKS": str(codebook_file)})):
        run = subprocess.run([sys.executable, "-m", "zeevrc.batch", "-o", str(out), "--workers", "1", "-y", *extra,
                              str(random_stream)], capture_output=True, text=True, timeout=300,
                             env={**env, **more_env})
        assert run.returncode == 0, run.stderr
        pcm, _ = zeevrc.decode_file(random_stream, codebooks=codebook_file)
        assert np.array_equal(read_wav(out / "random.wav"), pcm)
    run = subprocess.run([sys.executable, "-m", "zeevrc.batch", "-o", str(out), "--workers", "1",
                          str(inputs / "a.evrc")],
                         capture_output=True, text=True, timeout=300, env=env)
    assert run.returncode == 1 and "already exists" in run.stderr
