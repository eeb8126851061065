"""Shared fixtures: the sample files, the reference decoder (the zeevrc tool,
which decodes through the C interface), and packet captures built here."""

import os
import shutil
import subprocess
from pathlib import Path

import numpy as np
import pytest

import pcapgen

ROOT = Path(__file__).resolve().parents[2]
SAMPLES = ROOT / "samples"


def _find_tool():
    given = os.environ.get("ZEEVRC_TOOL")
    if given:
        if not os.access(given, os.X_OK):
            raise RuntimeError(f"ZEEVRC_TOOL={given} is not an executable")
        return given
    for candidate in (ROOT / "build" / "zeevrc", ROOT / "build-ci" / "gcc" / "zeevrc"):
        if os.access(candidate, os.X_OK):
            return str(candidate)
    found = shutil.which("zeevrc")
    if found:
        return found
    # Missing reference data fails the run; it never skips.
    raise RuntimeError("the zeevrc tool is needed as the reference decoder: build it (cmake) and set ZEEVRC_TOOL")


@pytest.fixture(scope="session")
def tool():
    return _find_tool()


@pytest.fixture(scope="session")
def reference(tool, tmp_path_factory):
    """reference(path, *options) -> the tool's output samples of a file
    (int16), or for a capture a dict {stream file name: samples}."""
    out = tmp_path_factory.mktemp("reference")
    count = [0]

    def decode(path, *options, capture=False):
        count[0] += 1
        target = out / (f"c{count[0]}" if capture else f"f{count[0]}.raw")
        # The tool would take its tables from ZEEVRC_CODEBOOKS; the package never does.
        env = {k: v for k, v in os.environ.items() if k != "ZEEVRC_CODEBOOKS"}
        run = subprocess.run([tool, "decode", "-q", str(path), "-o", str(target), "--output-format", "raw",
                              *options], capture_output=True, text=True, env=env)
        # 0: clean, 3: written with damage concealed.
        assert run.returncode in (0, 3), run.stderr
        if capture:
            return {p.stem: np.fromfile(p, dtype="<i2") for p in sorted(target.iterdir())}
        return np.fromfile(target, dtype="<i2")

    return decode


@pytest.fixture(scope="session")
def sample_packets():
    """The packets of samples/sample.evrc (rate byte + payload each): its
    frames after the header are decoder packets already (no quarter-rate
    or erasure frames)."""
    body = (SAMPLES / "sample.evrc").read_bytes()[len(b"#!EVRC\n"):]
    sizes = {0: 1, 1: 3, 3: 11, 4: 23}
    packets, at = [], 0
    while at < len(body):
        n = sizes[body[at]]
        packets.append(body[at:at + n])
        at += n
    return packets


def _stream_records(packets, ssrc, src, dst, t0, lose=(), swap=(), duplicate=()):
    """A header-free RTP stream of the packets' frames, 20 ms apart; blank
    packets are not sent (the receiver conceals them). `lose` drops packet
    indices, `swap` exchanges a packet with the next one on the wire,
    `duplicate` sends a packet twice."""
    sent = []
    for i, p in enumerate(packets):
        if p[0] == 0 or i in lose:
            continue
        frame = pcapgen.udp_frame(src[0], src[1], dst[0], dst[1], pcapgen.rtp(i + 1, 160 * i, ssrc, 97, p[1:]))
        sent.append([t0 + 0.02 * i, frame, i])
        if i in duplicate:
            sent.append([t0 + 0.02 * i + 0.001, frame, i])
    for i in swap:
        a = next(k for k, s in enumerate(sent) if s[2] == i)
        sent[a][1], sent[a + 1][1] = sent[a + 1][1], sent[a][1]
    return [(t, f) for t, f, _ in sent]


A = ("10.0.0.1", 4000)
B = ("10.0.0.2", 5000)


def _sdp():
    return [
        (99.5, pcapgen.udp_frame("10.0.0.1", 5060, "10.0.0.2", 5060,
                                 pcapgen.sdp_message("INVITE sip:b@10.0.0.2 SIP/2.0", A[0], A[1], 97, "EVRC0"))),
        (99.6, pcapgen.udp_frame("10.0.0.2", 5060, "10.0.0.1", 5060,
                                 pcapgen.sdp_message("SIP/2.0 200 OK", B[0], B[1], 97, "EVRC0"))),
    ]


@pytest.fixture(scope="session")
def lossy_call(tmp_path_factory, sample_packets):
    """A call with two EVRC streams (one each way, SDP-bound header-free),
    the first with lost, reordered and duplicated packets."""
    records = _sdp()
    records += _stream_records(sample_packets, 0x11111111, A, B, 100.0, lose={30, 31, 77}, swap={40},
                               duplicate={90})
    records += _stream_records(list(reversed(sample_packets)), 0x22222222, B, A, 100.005)
    records.sort(key=lambda r: r[0])
    path = tmp_path_factory.mktemp("captures") / "call.pcap"
    path.write_bytes(pcapgen.pcap(records))
    return path


@pytest.fixture(scope="session")
def one_way_call(tmp_path_factory, sample_packets):
    """A capture with one lossy EVRC stream."""
    records = _sdp() + _stream_records(sample_packets, 0x33333333, A, B, 100.0, lose={10, 11, 12, 60})
    path = tmp_path_factory.mktemp("captures") / "oneway.pcap"
    path.write_bytes(pcapgen.pcap(records))
    return path


@pytest.fixture(scope="session")
def codebook_file(tool, tmp_path_factory):
    """A complete synthetic codebook file (every rule obeyed, the published
    rows exact, the others random), written by the build's codebook_synth
    (ZEEVRC_CODEBOOK_SYNTH, or found in the tool's build tree)."""
    synth = os.environ.get("ZEEVRC_CODEBOOK_SYNTH")
    if not synth:
        found = sorted(Path(tool).resolve().parent.rglob("codebook_synth"))
        if not found:
            raise RuntimeError("codebook_synth is needed (a build with tests); set ZEEVRC_CODEBOOK_SYNTH")
        synth = str(found[0])
    path = tmp_path_factory.mktemp("codebooks") / "synthetic_codebooks.txt"
    subprocess.run([synth, str(path)], check=True, capture_output=True)
    return path


@pytest.fixture(scope="session")
def random_stream(tmp_path_factory):
    """A raw packet stream of seeded random full, half and eighth-rate
    packets: it reads codebook rows the sample never does."""
    import random
    rng = random.Random(1717)
    packets = []
    for _ in range(300):
        rate = rng.choice([4, 4, 3, 1])
        size = {4: 22, 3: 10, 1: 2}[rate]
        packets.append(bytes([rate]) + bytes(rng.randrange(256) for _ in range(size)))
    path = tmp_path_factory.mktemp("random") / "random.bin"
    path.write_bytes(b"".join(packets))
    return path
