"""Bit-exact EVRC speech decoding into NumPy arrays.

    import zeevrc
    pcm, rate = zeevrc.decode_file("memo.qcp")    # numpy.int16, 8000 Hz, mono
    info = zeevrc.info("memo.qcp")                # what the file holds, without decoding
    for s in zeevrc.read_capture("call.pcap"):    # every EVRC stream of a capture
        print(s.ssrc, s.source, s.destination, s.pcm.shape, s.stats["lost"])
    dec = zeevrc.Decoder()
    pcm = dec.decode(packet)                      # one packet -> 160 samples

Files: RFC 3558 storage files (.evrc, "#!EVRC"), QCP files (.qcp),
3GPP2/MP4 files (.3g2), raw packet streams (rate byte, payload, back to back) and pcap/pcapng packet
captures carrying EVRC over RTP, all recognised by their content.

Errors: OSError for a file that cannot be read, ValueError (with the
library's message) for data that is not EVRC or is malformed, TypeError for
arguments of the wrong type. Damage inside a readable file is not an error:
the frames are concealed and info() reports it.

zeevrc.batch decodes many files on a Dask cluster. docs/python.md in the
repository describes everything in more detail.
"""

import os

from . import _zeevrc

__all__ = [
    "SAMPLE_RATE",
    "SAMPLES_PER_FRAME",
    "CaptureStream",
    "CodebookSet",
    "Decoder",
    "codebooks_kind",
    "decode_file",
    "info",
    "load_codebooks",
    "read_capture",
]

__version__ = "0.1.0"

#: Output sample rate in Hz, always 8000.
SAMPLE_RATE = _zeevrc.SAMPLE_RATE
#: Samples per packet (20 ms), always 160.
SAMPLES_PER_FRAME = _zeevrc.SAMPLES_PER_FRAME


def _file(path):
    """The path as a str, after checking that it can be opened for reading
    (so that a missing or unreadable file raises the usual OSError subclass:
    FileNotFoundError, PermissionError, IsADirectoryError)."""
    if isinstance(path, bytes):
        path = os.fsdecode(path)
    try:
        name = os.fspath(path)
    except TypeError:
        raise TypeError(f"path must be str or os.PathLike, not {type(path).__name__}") from None
    if isinstance(name, bytes):
        name = os.fsdecode(name)
    with open(name, "rb"):
        pass
    return name


def _read(path, decode, postfilter, codebooks, payload_type, rtp_format, ssrc, track=None, keep_silence=False):
    name = _file(path)
    if not isinstance(postfilter, (bool, int)):
        raise TypeError(f"postfilter must be a bool, not {type(postfilter).__name__}")
    _check_rtp_options(payload_type, rtp_format, ssrc)
    if track is not None:
        if isinstance(track, bool) or not isinstance(track, int):
            raise TypeError(f"track must be an int or None, not {type(track).__name__}")
        if not 1 <= track <= 0xFFFFFFFF:
            raise ValueError(f"track takes a track number from 1 (as info() numbers them), not {track}")
    if not isinstance(keep_silence, (bool, int)):
        raise TypeError(f"keep_silence must be a bool, not {type(keep_silence).__name__}")
    books = _codebook_set(codebooks)
    return _zeevrc.read_file(name, decode, bool(postfilter), payload_type, rtp_format, ssrc, books, track or 0,
                             bool(keep_silence))


def _check_rtp_options(payload_type, rtp_format, ssrc):
    for key, value, top, what in (("payload_type", payload_type, 127, "0 to 127"),
                                  ("ssrc", ssrc, 0xFFFFFFFF, "a 32-bit number")):
        if value is None:
            continue
        if isinstance(value, bool) or not isinstance(value, int):
            raise TypeError(f"{key} must be an int or None, not {type(value).__name__}")
        if not 0 <= value <= top:
            raise ValueError(f"{key} takes {what}, not {value}")
    if rtp_format is not None and not isinstance(rtp_format, str):
        raise TypeError(f"rtp_format must be a str or None, not {type(rtp_format).__name__}")


def _stream_label(s):
    return f"#{s['index']} ssrc 0x{s['ssrc']:08x} {s['source']} -> {s['destination']}"


def decode_file(path, *, postfilter=True, codebooks=None, payload_type=None, rtp_format=None, ssrc=None,
                track=None, keep_silence=False):
    """Decodes a whole file; returns ``(pcm, rate)``.

    pcm is a 1-D numpy.int16 array (160 samples per frame, mono) and rate is
    8000. The file may be an RFC 3558 storage file, a QCP file, a 3GPP2/MP4
    file (.3g2), a raw packet stream or a pcap/pcapng capture with exactly one EVRC stream (a capture
    with several raises ValueError naming them: read_capture() gives each,
    ``ssrc=`` picks one). Damaged frames are concealed and the rest decoded,
    as the zeevrc tool does; info() tells what was damaged.

    postfilter: the adaptive postfilter (on by default).
    codebooks: a CodebookSet, or a codebook file given as a path or as its
        text (see load_codebooks); None: the tables built into the library.
    payload_type, rtp_format, ssrc: for captures, as the tool's
        --payload-type, --rtp-format and --ssrc: which RTP payload type is
        EVRC (0...127), its payload format ("bundled", "header-free",
        "compact", or "EVRC", "EVRC0", "EVRC1"), and which stream to take.
    keep_silence: for captures, as the tool's --keep-silence: every pause's
        silence, however long in total (otherwise a stream's pauses insert
        at most a minute plus ten times its audio; the stream's
        stats["silence_left_out_frames"] counts what was left out).
    track: for 3GPP2/MP4 files, as the tool's --track: the track number
        (from 1, as info()["iso"]["tracks"] numbers them); None: the first
        EVRC track.

    Raises OSError if the file cannot be read, ValueError if it is not EVRC
    (or holds no frame, or no EVRC stream), TypeError for wrong argument
    types.
    """
    r = _read(path, True, postfilter, codebooks, payload_type, rtp_format, ssrc, track, keep_silence)
    if "pcm" in r:
        return r["pcm"], SAMPLE_RATE
    streams = r["streams"]
    if not streams:
        raise ValueError(f"{r['path']}: {r['no_stream_reason']}")
    if len(streams) > 1:
        names = "; ".join(_stream_label(s) for s in streams)
        raise ValueError(f"{r['path']}: {len(streams)} EVRC streams: {names} "
                         "(read_capture() gives each; ssrc= picks one)")
    return streams[0]["pcm"], SAMPLE_RATE


def info(path, *, payload_type=None, rtp_format=None, ssrc=None, track=None):
    """What a file holds, as ``zeevrc info`` tells it, without decoding.

    Returns a dict:

    - ``path``; ``container``: "evrc", "qcp", "3g2", "raw", or "pcap"/"pcapng" for
      a capture; ``description``: the container in words;
    - ``frames`` and ``duration`` (seconds, 20 ms a frame); for a capture,
      the frames of its EVRC streams' timelines together;
    - ``rates``: frames by type as stored, a dict with the keys "blank",
      "eighth", "quarter", "half", "full", "erasure";
    - ``damage``: a list of dicts; for files ``offset`` (byte), ``kind``
      ("truncated_frame", "quarter_rate_frame", "riff_size", ...),
      ``message`` and ``lost_audio`` (whether audio was concealed because of
      it); for captures ``stream``, ``ssrc`` and ``message``;
    - ``lost_audio``: whether any damage cost audio (the tool's exit status 3);
    - files: ``qcp``, the QCP header's fields (None for other containers);
      ``iso``, for 3GPP2/MP4 files (None for others): ``kind``,
      ``major_brand``, ``compatible_brands``, ``boxes`` (the top-level
      ones), ``moov_after_mdat`` and ``tracks`` (each with ``number``,
      ``track_id``, ``handler``, ``codec``, ``evrc``, ``audio``,
      ``samples``, ``selected``, ``damage``, ...);
    - captures: ``streams`` (each EVRC stream: ``index``, ``ssrc``,
      ``source``, ``destination``, ``payload_type``, ``format``,
      ``format_source``, ``reason``, ``frames``, ``stats``, ...),
      ``rtp_streams`` (every RTP stream found, EVRC or not, with the reason),
      ``no_stream_reason`` (None if an EVRC stream was found), ``link_type``,
      ``records``, ``udp``, ``warnings``, ``read_error``.

    Raises OSError, ValueError, TypeError as decode_file does (a file with
    no frame at all is a ValueError; a capture without EVRC is not).
    """
    return _read(path, False, True, None, payload_type, rtp_format, ssrc, track)


class CaptureStream:
    """One EVRC stream of a packet capture, decoded (see read_capture).

    Attributes: ``index`` (position among the capture's RTP streams),
    ``ssrc``, ``source`` and ``destination`` ("192.0.2.1:4000",
    "[2001:db8::1]:4000"), ``payload_type``, ``format`` ("bundled",
    "header-free", "compact"), ``format_source`` ("sdp", "guess", "user"),
    ``name`` (the tool's output name: "ssrc-1a2b3c4d_192.0.2.1_4000-to-..."),
    ``pcm`` (numpy.int16, real time: lost packets concealed, long pauses as
    silence) and ``stats`` (a dict of the timeline counts: ``packets``,
    ``lost``, ``late``, ``duplicates``, ``reordered``, ``malformed``,
    ``missing_frames``, ``output_frames``, ``frames_by_type``,
    ``warnings``, ...; as ``zeevrc info --stats``).
    """

    __slots__ = ("index", "ssrc", "source", "destination", "payload_type", "format", "format_source", "name",
                 "pcm", "stats")

    def __init__(self, record):
        for key in self.__slots__:
            setattr(self, key, record[key])

    def __repr__(self):
        return (f"CaptureStream(#{self.index} ssrc=0x{self.ssrc:08x} {self.source} -> {self.destination}, "
                f"{self.format}, {len(self.pcm)} samples)")


def read_capture(path, *, postfilter=True, codebooks=None, payload_type=None, rtp_format=None, ssrc=None,
                 keep_silence=False):
    """Decodes every EVRC stream of a pcap or pcapng capture.

    Returns a list of CaptureStream, in the order of the streams' first
    packets (empty if the capture has no EVRC stream: info() tells why).
    Each stream has its own decoder; its audio keeps real time (lost and
    late packets concealed, long timestamp jumps as silence), exactly as
    ``zeevrc decode`` writes it. The options are those of decode_file.

    Raises ValueError for a file that is not a capture, OSError, TypeError
    as decode_file does.
    """
    name = _file(path)
    if not _zeevrc.is_capture(name):
        raise ValueError(f"{name}: not a pcap or pcapng capture")
    r = _read(name, True, postfilter, codebooks, payload_type, rtp_format, ssrc, None, keep_silence)
    return [CaptureStream(s) for s in r["streams"]]


def codebooks_kind():
    """Which codebook tables the library was built with: "complete" or
    "provisional" (what decoders use without ``codebooks=``). A provisional
    build decodes real EVRC streams with distorted spectra and wrong noise
    levels; load a complete set with load_codebooks(), or build the package
    with ZEEVRC_CODEBOOKS set (docs/codebooks.md)."""
    return "complete" if _zeevrc.codebooks_complete() else "provisional"


CodebookSet = _zeevrc.CodebookSet


def _codebook_text(source):
    """The text of a codebook file given as a path or as its text (bytes, or
    a str holding a line break), and a name for messages."""
    if isinstance(source, (bytes, bytearray, memoryview)):
        return bytes(source), "codebooks"
    if isinstance(source, str) and "\n" in source:
        return source.encode("utf-8"), "codebooks"
    try:
        name = _file(source)
    except TypeError:
        raise TypeError("codebooks must be a CodebookSet, a path or a codebook file's text, not "
                        f"{type(source).__name__}") from None
    with open(name, "rb") as f:
        return f.read(), name


def load_codebooks(source):
    """Loads a complete codebook set, to be shared by any number of decoders.

    source: the path of a codebook file (str or os.PathLike), or the file's
    text (bytes, or a str with at least one line break); a CodebookSet is
    returned as it is. The set is checked by every rule a complete build
    applies (docs/codebooks.md) and is used through the ``codebooks=``
    arguments. Raises ValueError with the first problem ("FILE: 12:5:
    ...") for a file that breaks a rule, OSError if the file cannot be read,
    TypeError for another kind of object.
    """
    if isinstance(source, CodebookSet):
        return source
    return _parse_codebooks(*_codebook_text(source))


def _parse_codebooks(text, name):
    try:
        return _zeevrc.parse_codebooks(text)
    except ValueError as e:
        raise ValueError(f"{name}: {e}") from None


def _codebook_set(codebooks):
    if codebooks is None:
        return None
    return load_codebooks(codebooks)


class Decoder(_zeevrc.Decoder):
    __doc__ = _zeevrc.Decoder.__doc__

    def __init__(self, postfilter=True, codebooks=None):
        if not isinstance(postfilter, (bool, int)):
            raise TypeError(f"postfilter must be a bool, not {type(postfilter).__name__}")
        super().__init__(bool(postfilter), _codebook_set(codebooks))
