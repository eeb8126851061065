"""Bad input of every kind: a Python exception with the library's message,
never a crash, and a decoder left as it was."""

import os

import numpy as np
import pytest

import zeevrc
from conftest import SAMPLES

WAV = b"RIFF\x24\x00\x00\x00WAVEfmt " + bytes(28)
PCAP_HEADER_ONLY = bytes.fromhex("d4c3b2a1") + bytes(4)


@pytest.mark.parametrize("content, error, message", [
    (b"", ValueError, "empty file"),
    (WAV, ValueError, "WAV audio file"),
    (b"#!AMR\n" + bytes(20), ValueError, "AMR storage file"),
    (b"#!EVRC\n", ValueError, "no frames|empty"),
    (b"\x07\x07\x07\x07", ValueError, "not a recognised EVRC file"),
    (PCAP_HEADER_ONLY, ValueError, "truncated dump file"),
], ids=["empty", "wav", "amr", "header-only", "garbage", "broken-pcap"])
def test_files_that_are_not_evrc(tmp_path, content, error, message):
    path = tmp_path / "bad"
    path.write_bytes(content)
    for call in (zeevrc.decode_file, zeevrc.info):
        with pytest.raises(error, match=message) as e:
            call(path)
        assert str(path) in str(e.value)


@pytest.mark.parametrize("make, error", [
    (lambda d: d / "missing.evrc", FileNotFoundError),
    (lambda d: d, IsADirectoryError),
], ids=["missing", "directory"])
def test_files_that_cannot_be_read(tmp_path, make, error):
    for call in (zeevrc.decode_file, zeevrc.info, zeevrc.read_capture):
        with pytest.raises(error):
            call(make(tmp_path))


@pytest.mark.skipif(os.geteuid() == 0, reason="root reads any file")
def test_unreadable_file(tmp_path):
    path = tmp_path / "locked.evrc"
    path.write_bytes((SAMPLES / "sample.evrc").read_bytes())
    path.chmod(0)
    with pytest.raises(PermissionError):
        zeevrc.decode_file(path)


def test_read_capture_on_a_container_file():
    with pytest.raises(ValueError, match="not a pcap or pcapng capture"):
        zeevrc.read_capture(SAMPLES / "sample.qcp")


@pytest.mark.parametrize("kwargs, error, message", [
    ({"payload_type": 128}, ValueError, "0 to 127"),
    ({"payload_type": -1}, ValueError, "0 to 127"),
    ({"rtp_format": "opus"}, ValueError, "unknown RTP payload format"),
    ({"ssrc": 1 << 32}, ValueError, "32-bit"),
    ({"ssrc": -1}, ValueError, "32-bit"),
    ({"payload_type": 10 ** 30}, ValueError, "0 to 127"),
    ({"payload_type": "97"}, TypeError, "payload_type"),
    ({"ssrc": 1.5}, TypeError, "ssrc"),
    ({"rtp_format": 0}, TypeError, "rtp_format"),
    ({"postfilter": "yes"}, TypeError, "postfilter"),
])
def test_bad_options(lossy_call, kwargs, error, message):
    with pytest.raises(error, match=message):
        zeevrc.decode_file(lossy_call, **kwargs)


@pytest.mark.parametrize("path", [42, None, 3.5, ["a"]])
def test_paths_of_the_wrong_type(path):
    with pytest.raises(TypeError):
        zeevrc.decode_file(path)


@pytest.mark.parametrize("packet, error, message", [
    (b"", ValueError, "ZE_ERR_INPUT_TOO_SHORT"),
    (b"\x02" + bytes(10), ValueError, "ZE_ERR_EVRC_INVALID_RATE"),
    (b"\x05", ValueError, "ZE_ERR_EVRC_INVALID_RATE"),
    (b"\xff" * 23, ValueError, "ZE_ERR_EVRC_INVALID_RATE"),
    (b"\x04" + bytes(21), ValueError, "ZE_ERR_INPUT_TOO_SHORT"),
    (b"\x01\x00", ValueError, "ZE_ERR_INPUT_TOO_SHORT"),
    (b"\x01" + bytes(3), ValueError, "decode_stream"),
    ("\x00", TypeError, "bytes-like"),
    (None, TypeError, "bytes-like"),
    (7, TypeError, "bytes-like"),
    (np.zeros(3, np.int16)[::2], ValueError, "contiguous"),
])
def test_bad_packets_leave_the_decoder_as_it_was(sample_packets, packet, error, message):
    dec = zeevrc.Decoder()
    ref = zeevrc.Decoder()
    for p in sample_packets[:20]:
        dec.decode(p)
        ref.decode(p)
    with pytest.raises(error, match=message):
        dec.decode(packet)
    for p in sample_packets[20:40]:
        assert np.array_equal(dec.decode(p), ref.decode(p))


@pytest.mark.parametrize("tail, message", [
    (b"\x02", r"byte \d+ \(packet 150\): rate byte 2"),
    (b"\x04" + bytes(5), r"packet 150\): 23-byte packet of rate byte 4 cut off after 6"),
    (b"\x09", "rate byte 9"),
])
def test_bad_streams_decode_nothing(sample_packets, tail, message):
    data = b"".join(sample_packets)
    dec = zeevrc.Decoder()
    with pytest.raises(ValueError, match=message):
        dec.decode_stream(data + tail)
    # Nothing was decoded: the decoder is still fresh.
    assert np.array_equal(dec.decode_stream(data), zeevrc.Decoder().decode_stream(data))
    with pytest.raises(TypeError):
        dec.decode_stream("text")


def test_decoder_arguments():
    with pytest.raises(TypeError):
        zeevrc.Decoder(postfilter="on")
    with pytest.raises(TypeError):
        zeevrc.Decoder().postfilter = "off"


SEED = 1717


@pytest.mark.parametrize("source", ["sample.evrc", "sample.qcp", "capture"])
def test_mutated_files_give_audio_or_an_exception(tmp_path, lossy_call, source):
    """Seeded byte mutations of good files (seed printed on failure): every
    call either returns or raises ValueError, never anything else."""
    import random
    rng = random.Random(SEED)
    original = (lossy_call if source == "capture" else SAMPLES / source).read_bytes()
    path = tmp_path / "mutated"
    for k in range(60):
        data = bytearray(original)
        for _ in range(rng.randrange(1, 12)):
            data[rng.randrange(len(data))] = rng.randrange(256)
        if rng.random() < 0.3:
            data = data[: rng.randrange(len(data))]
        path.write_bytes(bytes(data))
        for call in (zeevrc.info, zeevrc.decode_file):
            try:
                r = call(path)
            except ValueError:
                continue
            except Exception as e:  # pragma: no cover - the failure report
                pytest.fail(f"seed {SEED}, mutation {k}: {call.__name__} raised {e!r}")
            if call is zeevrc.decode_file:
                assert r[0].dtype == np.int16 and len(r[0]) % 160 == 0, f"seed {SEED}, mutation {k}"
