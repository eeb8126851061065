"""decode_file and info on container files: sample for sample what the C
interface gives (through the zeevrc tool), and what `zeevrc info` tells."""

import subprocess

import numpy as np
import pytest

import zeevrc
from conftest import SAMPLES


@pytest.fixture(scope="module")
def raw_sample(tmp_path_factory, sample_packets):
    path = tmp_path_factory.mktemp("raw") / "sample.bin"
    path.write_bytes(b"".join(sample_packets))
    return path


@pytest.fixture(scope="module")
def damaged_sample(tmp_path_factory):
    """sample.evrc cut off inside a full-rate frame, with a quarter-rate
    frame (not EVRC) spliced in after the header."""
    data = (SAMPLES / "sample.evrc").read_bytes()
    path = tmp_path_factory.mktemp("damaged") / "damaged.evrc"
    path.write_bytes(data[:7] + bytes([2]) + bytes(5) + data[7:-5])
    return path


@pytest.fixture(scope="module")
def joined_sample(tmp_path_factory):
    """Two files joined end to end: the tool reads on into the second."""
    path = tmp_path_factory.mktemp("joined") / "joined.qcp"
    path.write_bytes((SAMPLES / "sample.qcp").read_bytes() + (SAMPLES / "sample.evrc").read_bytes())
    return path


@pytest.fixture(scope="module")
def iso_sample(tool, tmp_path_factory):
    """sample.evrc in a 3GPP2 file, written by the tool's remux."""
    path = tmp_path_factory.mktemp("iso") / "sample.3g2"
    subprocess.run([tool, "remux", "-q", str(SAMPLES / "sample.evrc"), str(path)], check=True)
    return path


@pytest.fixture(scope="module")
def files(raw_sample, damaged_sample, iso_sample, joined_sample):
    return {"raw": raw_sample, "damaged": damaged_sample, "3g2": iso_sample, "joined": joined_sample}


FILES = ["sample.evrc", "sample.qcp", "raw", "damaged", "3g2", "joined"]


@pytest.mark.parametrize("name", FILES)
@pytest.mark.parametrize("postfilter", [True, False])
def test_decode_file_equals_the_c_interface(name, postfilter, reference, files):
    path = files.get(name, SAMPLES / name)
    options = [] if postfilter else ["--no-postfilter"]
    pcm, rate = zeevrc.decode_file(path, postfilter=postfilter)
    assert rate == 8000
    assert pcm.dtype == np.int16 and pcm.ndim == 1
    expected = reference(path, *options)
    assert pcm.shape == expected.shape
    assert np.array_equal(pcm, expected)


def test_the_sample_is_three_seconds_and_the_postfilter_matters():
    on, _ = zeevrc.decode_file(str(SAMPLES / "sample.qcp"))
    off, _ = zeevrc.decode_file(SAMPLES / "sample.qcp", postfilter=False)
    assert on.shape == (24000,)
    assert not np.array_equal(on, off)
    evrc, _ = zeevrc.decode_file(SAMPLES / "sample.evrc")
    assert np.array_equal(on, evrc)


def test_info_of_the_samples():
    for name, container in (("sample.evrc", "evrc"), ("sample.qcp", "qcp")):
        i = zeevrc.info(SAMPLES / name)
        assert i["container"] == container
        assert i["frames"] == 150
        assert i["duration"] == 3.0
        assert i["rates"] == {"blank": 2, "eighth": 58, "quarter": 0, "half": 21, "full": 69, "erasure": 0}
        assert i["damage"] == [] and i["lost_audio"] is False
        assert "pcm" not in i
    q = zeevrc.info(SAMPLES / "sample.qcp")["qcp"]
    assert q["codec_is_evrc"]
    assert q["rate_map"] == {4: 22, 3: 10, 1: 2, 0: 0}
    assert q["vrat_packets"] == 150 and q["chunks"] == ["fmt ", "vrat", "data"]
    assert zeevrc.info(SAMPLES / "sample.evrc")["qcp"] is None


def _tool_info(tool, path):
    run = subprocess.run([tool, "info", str(path)], capture_output=True, text=True)
    lines = [line.strip() for line in run.stdout.splitlines()]
    field = {line.split()[0]: line.split(None, 1)[1] for line in lines[1:] if line and not line.startswith("byte")}
    return run.returncode, field, [line for line in lines if line.startswith("byte ")]


@pytest.mark.parametrize("name", FILES)
def test_info_tells_what_the_tool_tells(name, tool, files):
    path = files.get(name, SAMPLES / name)
    status, field, damage = _tool_info(tool, path)
    i = zeevrc.info(path)
    if i["iso"] is None:
        assert field["container"] == i["description"]
    else:
        iso = i["iso"]
        assert field["container"].startswith(f"{i['description']}: {iso['kind']}, brand '{iso['major_brand']}'")
    assert field["frames"] == f"{i['frames']} ({i['duration']:.3f} s)"
    assert [f"byte {d['offset']}: {d['message']}" + ("" if d["lost_audio"] else " (no audio lost)")
            for d in i["damage"]] == damage
    assert i["lost_audio"] == (status == 3)
    shown = {"full": "full", "half": "half", "eighth": "eighth", "blank": "blank", "erasure": "erasure",
             "quarter": "quarter-rate"}
    for key, label in shown.items():
        if f"{label} " in field["rates"]:
            assert f"{label} {i['rates'][key]}" in field["rates"]
        else:
            assert i["rates"][key] == 0


def test_damage_records(damaged_sample):
    i = zeevrc.info(damaged_sample)
    assert [d["kind"] for d in i["damage"]] == ["quarter_rate_frame", "truncated_frame"]
    assert i["damage"][0]["offset"] == 7
    assert all(d["lost_audio"] for d in i["damage"])
    assert i["rates"]["quarter"] == 1


def test_decode_file_takes_path_objects_and_str(raw_sample):
    a, _ = zeevrc.decode_file(raw_sample)
    b, _ = zeevrc.decode_file(str(raw_sample))
    c, _ = zeevrc.decode_file(bytes(str(raw_sample), "utf-8"))
    assert np.array_equal(a, b) and np.array_equal(a, c)


def test_3gpp2_tracks(iso_sample):
    i = zeevrc.info(iso_sample)
    assert i["container"] == "3g2" and i["qcp"] is None and i["frames"] == 150
    tracks = i["iso"]["tracks"]
    assert [(t["number"], t["codec"], t["evrc"], t["selected"]) for t in tracks] == [(1, "EVRC", True, True)]
    assert zeevrc.info(SAMPLES / "sample.qcp")["iso"] is None
    # Track 1 is the one taken by default; the tool's --track rules.
    assert np.array_equal(zeevrc.decode_file(iso_sample, track=1)[0], zeevrc.decode_file(iso_sample)[0])
    with pytest.raises(ValueError, match="track"):
        zeevrc.decode_file(iso_sample, track=2)
    with pytest.raises(ValueError, match="track"):
        zeevrc.info(iso_sample, track=0)
    with pytest.raises(TypeError, match="track"):
        zeevrc.decode_file(iso_sample, track="1")


def test_files_joined_end_to_end_are_one_stream(joined_sample):
    i = zeevrc.info(joined_sample)
    assert i["frames"] == 300 and i["container"] == "qcp"
    assert [(d["kind"], d["lost_audio"]) for d in i["damage"]] == [("appended_file", False)]
    pcm, _ = zeevrc.decode_file(joined_sample)
    assert pcm.shape == (48000,)
