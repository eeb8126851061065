"""Codebook sets loaded at run time: load_codebooks and every codebooks=
argument decode as the tool's --codebooks does."""

import numpy as np
import pytest

import zeevrc
from conftest import SAMPLES


@pytest.fixture(scope="module")
def books(codebook_file):
    return zeevrc.load_codebooks(codebook_file)


def test_sources_of_a_set(codebook_file, books):
    text = codebook_file.read_bytes()
    assert isinstance(books, zeevrc.CodebookSet)
    for source in (str(codebook_file), text, bytearray(text), text.decode("utf-8"), books):
        assert isinstance(zeevrc.load_codebooks(source), zeevrc.CodebookSet)
    assert zeevrc.load_codebooks(books) is books


@pytest.mark.parametrize("postfilter", [True, False])
def test_decode_file_with_a_set_equals_the_tool(random_stream, codebook_file, books, reference, postfilter):
    options = ["--codebooks", str(codebook_file)] + ([] if postfilter else ["--no-postfilter"])
    expected = reference(random_stream, *options)
    for codebooks in (books, codebook_file, codebook_file.read_bytes()):
        pcm, _ = zeevrc.decode_file(random_stream, codebooks=codebooks, postfilter=postfilter)
        assert np.array_equal(pcm, expected)
    # The stream reads rows the compiled-in provisional tables do not have.
    if zeevrc.codebooks_kind() == "provisional":
        plain, _ = zeevrc.decode_file(random_stream, postfilter=postfilter)
        assert not np.array_equal(plain, expected)


def test_decoders_and_captures_with_a_set(random_stream, lossy_call, codebook_file, books, reference):
    data = random_stream.read_bytes()
    expected = reference(random_stream, "--codebooks", str(codebook_file))
    dec = zeevrc.Decoder(codebooks=books)
    assert dec.codebooks == "loaded"
    assert zeevrc.Decoder().codebooks == zeevrc.codebooks_kind()
    assert np.array_equal(dec.decode_stream(data), expected)
    assert np.array_equal(zeevrc.Decoder(codebooks=str(codebook_file)).decode_stream(data), expected)
    streams = zeevrc.read_capture(lossy_call, codebooks=books)
    ref = reference(lossy_call, "--codebooks", str(codebook_file), capture=True)
    for s in streams:
        assert np.array_equal(s.pcm, ref[s.name])


def test_one_set_shared_outlives_its_name(random_stream, codebook_file):
    """Decoders keep the set alive: dropping every other reference changes nothing."""
    data = random_stream.read_bytes()
    decoders = [zeevrc.Decoder(codebooks=zeevrc.load_codebooks(codebook_file))]
    books = zeevrc.load_codebooks(codebook_file)
    decoders += [zeevrc.Decoder(codebooks=books) for _ in range(3)]
    del books
    import gc
    gc.collect()
    outs = [d.decode_stream(data) for d in decoders]
    assert all(np.array_equal(outs[0], o) for o in outs[1:])


@pytest.mark.parametrize("mutate, message", [
    (lambda t: t.replace(b"[lsp_full]", b"[lsp_fill]", 1), "lsp_fill|section"),
    (lambda t: t[: len(t) // 2], ""),
    (lambda t: b"", ""),
], ids=["bad-section", "cut-in-half", "empty"])
def test_broken_codebook_files(codebook_file, tmp_path, mutate, message):
    bad = tmp_path / "bad.txt"
    bad.write_bytes(mutate(codebook_file.read_bytes()))
    with pytest.raises(ValueError, match=message) as e:
        zeevrc.load_codebooks(bad)
    assert str(bad) in str(e.value)
    with pytest.raises(ValueError):
        zeevrc.decode_file(SAMPLES / "sample.qcp", codebooks=bad)
    with pytest.raises(ValueError):
        zeevrc.Decoder(codebooks=bad.read_bytes())


def test_wrong_codebook_arguments(tmp_path):
    with pytest.raises(FileNotFoundError):
        zeevrc.load_codebooks(tmp_path / "missing.txt")
    with pytest.raises(TypeError, match="codebooks"):
        zeevrc.Decoder(codebooks=42)
    with pytest.raises(TypeError, match="codebooks"):
        zeevrc.decode_file(SAMPLES / "sample.qcp", codebooks=3.0)
