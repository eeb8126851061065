"""Packet captures: read_capture, decode_file and info on pcap files, equal
to what the zeevrc tool (through the C interface) makes of them."""

import numpy as np
import pytest

import zeevrc


def test_read_capture_equals_the_tool_on_a_lossy_call(lossy_call, reference):
    streams = zeevrc.read_capture(lossy_call)
    expected = reference(lossy_call, capture=True)
    assert sorted(s.name for s in streams) == sorted(expected)
    for s in streams:
        assert s.pcm.dtype == np.int16
        assert np.array_equal(s.pcm, expected[s.name]), s.name


def test_stream_records(lossy_call):
    a, b = zeevrc.read_capture(lossy_call)
    assert (a.ssrc, a.source, a.destination) == (0x11111111, "10.0.0.1:4000", "10.0.0.2:5000")
    assert (b.ssrc, b.source, b.destination) == (0x22222222, "10.0.0.2:5000", "10.0.0.1:4000")
    assert a.format == "header-free" and a.format_source == "sdp" and a.payload_type == 97
    # Lost: the three dropped packets and the two blanks, which are never sent.
    assert a.stats["lost"] == 5 and a.stats["duplicates"] == 1 and a.stats["reordered"] == 1
    assert a.stats["lost_audio"] is True
    assert b.stats["lost"] == 2 and b.stats["duplicates"] == 0
    # Real time: one frame per 20 ms from the first packet to the last.
    assert a.stats["output_frames"] * 160 == len(a.pcm)
    assert "0x11111111" in repr(a)


def test_decode_file_on_a_capture_with_several_streams_names_them(lossy_call):
    with pytest.raises(ValueError, match=r"2 EVRC streams: #0 ssrc 0x11111111 10\.0\.0\.1:4000 -> "
                                         r"10\.0\.0\.2:5000; #1 ssrc 0x22222222"):
        zeevrc.decode_file(lossy_call)
    one, rate = zeevrc.decode_file(lossy_call, ssrc=0x22222222)
    assert rate == 8000
    assert np.array_equal(one, zeevrc.read_capture(lossy_call)[1].pcm)


@pytest.mark.parametrize("postfilter", [True, False])
def test_decode_file_on_a_one_stream_capture(one_way_call, reference, postfilter):
    pcm, _ = zeevrc.decode_file(one_way_call, postfilter=postfilter)
    (expected,) = reference(one_way_call, *([] if postfilter else ["--no-postfilter"]), capture=True).values()
    assert np.array_equal(pcm, expected)


def test_rtp_options_as_the_tool_takes_them(lossy_call, reference):
    got = zeevrc.read_capture(lossy_call, payload_type=97, rtp_format="EVRC0", ssrc=0x11111111)
    expected = reference(lossy_call, "--payload-type", "97", "--rtp-format", "EVRC0", "--ssrc", "0x11111111",
                         capture=True)
    assert [s.name for s in got] == list(expected)
    assert np.array_equal(got[0].pcm, expected[got[0].name])
    assert zeevrc.read_capture(lossy_call, ssrc=0x5) == []


def test_info_on_a_capture(lossy_call):
    i = zeevrc.info(lossy_call)
    assert i["container"] == "pcap" and i["link_type"] == "EN10MB"
    assert i["sip_messages"] == 2
    assert [s["ssrc"] for s in i["streams"]] == [0x11111111, 0x22222222]
    assert [s["evrc"] for s in i["rtp_streams"]] == [True, True]
    assert i["frames"] == sum(s["stats"]["output_frames"] for s in i["streams"])
    assert i["lost_audio"] is True
    assert i["no_stream_reason"] is None
    assert "pcm" not in i["streams"][0]


def test_a_capture_without_evrc(tmp_path):
    import pcapgen
    records = [(1.0 + 0.02 * k, pcapgen.udp_frame("10.0.0.1", 4000, "10.0.0.2", 5000,
                                                  pcapgen.rtp(k, 160 * k, 7, 0, bytes(160)))) for k in range(20)]
    path = tmp_path / "pcmu.pcap"
    path.write_bytes(pcapgen.pcap(records))
    assert zeevrc.read_capture(path) == []
    i = zeevrc.info(path)
    assert i["streams"] == [] and "not EVRC" in i["no_stream_reason"]
    with pytest.raises(ValueError, match="not EVRC"):
        zeevrc.decode_file(path)


@pytest.fixture(scope="module")
def long_pause_call(tmp_path_factory, sample_packets):
    """One stream: 20 packets, an eight-minute pause (the timestamps jump
    with consecutive sequence numbers), 20 packets more."""
    import pcapgen
    from conftest import _sdp, A, B

    voiced = [p for p in sample_packets if p[0] != 0][:40]
    records = _sdp()
    for i, p in enumerate(voiced):
        frame_index = i if i < 20 else i + 24000
        frame = pcapgen.udp_frame(A[0], A[1], B[0], B[1],
                                  pcapgen.rtp(i + 1, 160 * frame_index, 0x44444444, 97, p[1:]))
        records.append((100.0 + 0.02 * frame_index, frame))
    path = tmp_path_factory.mktemp("captures") / "pause.pcap"
    path.write_bytes(pcapgen.pcap(records))
    return path


@pytest.mark.parametrize("keep", [False, True])
def test_the_silence_of_long_pauses_is_bounded_as_the_tool_bounds_it(long_pause_call, reference, keep):
    (s,) = zeevrc.read_capture(long_pause_call, keep_silence=keep)
    expected = reference(long_pause_call, *(["--keep-silence"] if keep else []), capture=True)
    assert np.array_equal(s.pcm, expected[s.name])
    left_out = s.stats["silence_left_out_frames"]
    if keep:
        assert left_out == 0
    else:
        # A minute plus ten times the 40 frames of audio is written.
        assert left_out > 0 and len(s.pcm) == len(zeevrc.read_capture(long_pause_call, keep_silence=True)[0].pcm) \
            - 160 * left_out
    assert np.array_equal(zeevrc.decode_file(long_pause_call, keep_silence=keep)[0], s.pcm)


def test_a_stream_of_malformed_payloads_is_concealed_as_the_tool_writes_it(tmp_path, reference):
    import pcapgen
    from conftest import _sdp, A, B

    records = _sdp()
    for i in range(6):
        # Seven bytes fit no header-free EVRC frame.
        frame = pcapgen.udp_frame(A[0], A[1], B[0], B[1], pcapgen.rtp(i + 1, 160 * i, 0x55555555, 97, bytes(7)))
        records.append((100.0 + 0.02 * i, frame))
    path = tmp_path / "malformed.pcap"
    path.write_bytes(pcapgen.pcap(records))
    (s,) = zeevrc.read_capture(path)
    assert s.stats["malformed"] == 6 and s.stats["output_frames"] == 0
    expected = reference(path, capture=True)
    assert len(s.pcm) > 0 and np.array_equal(s.pcm, expected[s.name])
