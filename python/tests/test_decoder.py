"""zeevrc.Decoder: one C instance, state kept across calls."""

import threading

import numpy as np
import pytest

import zeevrc
from conftest import SAMPLES


@pytest.fixture(scope="module")
def expected():
    return {pf: zeevrc.decode_file(SAMPLES / "sample.evrc", postfilter=pf)[0] for pf in (True, False)}


@pytest.mark.parametrize("postfilter", [True, False])
def test_packet_by_packet_equals_the_whole_file(sample_packets, expected, postfilter):
    dec = zeevrc.Decoder(postfilter=postfilter)
    out = np.concatenate([dec.decode(p) for p in sample_packets])
    assert np.array_equal(out, expected[postfilter])


@pytest.mark.parametrize("split", [1, 37, 75, 149])
def test_decode_stream_keeps_state_across_calls(sample_packets, expected, split):
    dec = zeevrc.Decoder()
    first = dec.decode_stream(b"".join(sample_packets[:split]))
    second = dec.decode_stream(bytearray(b"".join(sample_packets[split:])))
    assert first.shape == (160 * split,)
    assert np.array_equal(np.concatenate([first, second]), expected[True])
    # A fresh decoder for the rest has no history: it gives other samples.
    fresh = zeevrc.Decoder().decode_stream(b"".join(sample_packets[split:]))
    assert not np.array_equal(fresh, second)


def test_bytes_like_packets(sample_packets):
    p = sample_packets[5]
    outs = [zeevrc.Decoder().decode(x) for x in (p, bytearray(p), memoryview(p), np.frombuffer(p, np.uint8))]
    assert all(np.array_equal(outs[0], o) for o in outs[1:])
    assert outs[0].dtype == np.int16 and outs[0].shape == (160,)


def test_postfilter_switch_applies_from_the_next_packet(sample_packets, expected):
    dec = zeevrc.Decoder()
    assert dec.postfilter is True
    head = dec.decode_stream(b"".join(sample_packets[:60]))
    dec.postfilter = False
    assert dec.postfilter is False
    tail = dec.decode_stream(b"".join(sample_packets[60:]))
    assert np.array_equal(head, expected[True][:60 * 160])
    assert not np.array_equal(tail, expected[True][60 * 160:])
    assert zeevrc.Decoder(postfilter=False).postfilter is False


def test_empty_stream():
    assert zeevrc.Decoder().decode_stream(b"").shape == (0,)


def test_separate_decoders_in_parallel_threads(sample_packets, expected):
    data = b"".join(sample_packets) * 20
    results = [None] * 4

    def run(k):
        results[k] = zeevrc.Decoder().decode_stream(data)

    threads = [threading.Thread(target=run, args=(k,)) for k in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    whole = zeevrc.Decoder().decode_stream(data)
    assert all(np.array_equal(r, whole) for r in results)
    assert np.array_equal(whole[:24000], expected[True])


def test_a_decoder_shared_by_threads_never_crashes(sample_packets):
    """Unsupported use: either a clean RuntimeError or a result, never a crash."""
    dec = zeevrc.Decoder()
    data = b"".join(sample_packets) * 50
    errors = []

    def run():
        for _ in range(5):
            try:
                dec.decode_stream(data)
            except RuntimeError as e:
                errors.append(str(e))

    threads = [threading.Thread(target=run) for _ in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert all("two threads" in e for e in errors)


def test_codebooks_kind():
    assert zeevrc.codebooks_kind() in ("provisional", "complete")
