#!/usr/bin/env python3
"""Writes texts of field lines for verode_build_records: each text as its
length in decimal, LF, and its bytes.

    make_builder_corpus.py real COUNT OUT     real records of the fixtures,
                                              varied so no two are alike
    make_builder_corpus.py random COUNT SEED OUT
                                              field lines of every odd shape
                                              the builder has to take
"""
import glob
import os
import random
import sys

FIXTURES = os.path.join(os.path.dirname(__file__), "..", "tests", "fixtures", "marc")


def fixture_texts():
    texts = []
    for path in sorted(glob.glob(os.path.join(FIXTURES, "*.lines"))):
        with open(path, "rb") as f:
            texts.append(f.read())
    return texts


def write(out, texts):
    with open(out, "wb") as f:
        for t in texts:
            f.write(b"%d\n" % len(t))
            f.write(t)


def vary_real(text, n, rng):
    """The same kind of record with other numbers and a line order that the
    OPAC might show: titles and numbers differ, fields and codes do not."""
    lines = text.split(b"\r\n")
    out = []
    for line in lines:
        if rng.random() < 0.05 and not line.startswith((b"LDR", b"001", b"200")):
            continue
        if b"|" in line:
            head, *subs = line.split(b"|")
            subs = [s + (b" %d" % n if s[:1] in (b"a", b"d", b"z") and rng.random() < 0.3 else b"")
                    for s in subs]
            if rng.random() < 0.2:
                rng.shuffle(subs)
            line = b"|".join([head] + subs)
        out.append(line)
    return b"\r\n".join(out)


TAGS = [b"001", b"005", b"010", b"035", b"100", b"101", b"200", b"210", b"215", b"225", b"300",
        b"316", b"345", b"454", b"456", b"500", b"606", b"608", b"690", b"700", b"701", b"801",
        b"856", b"905", b"999", b"000", b"0a1", b"1A0", b"ABC", b"abc", b"8", b"01", b"",
        b"1,2", b"1 2", b"2,", b"1\r2", b"7,,", b"5\n5"]
CODES = b"aaaabcdfgxyzAB0123459 |,\x80\xd6"
PIECES = [b"a", b"A", b"b", b"B", b"Title", b"title", b"TITLE", b",", b" ", b"  ", b"\r", b"\n",
          b"\xd6\xd0\xb9\xfa", b"\xb2\xe2", b"1994", b"0", b"9", b"-", b".", b"\x1f", b"\x1e",
          b"\x1d", b"\t", b"\xff", b"x,y", b"||"]


def random_value(rng, longest):
    v = b"".join(rng.choice(PIECES) for _ in range(rng.randint(0, 6)))
    if rng.random() < 0.01:
        v += b"x" * rng.randint(1, longest)
    return v


def random_line(rng, longest):
    r = rng.random()
    if r < 0.05:
        return bytes(rng.choice(b"0123456789 |abcA,\r\n\xd6") for _ in range(rng.randint(0, 7)))
    tag = rng.choice(TAGS) if rng.random() < 0.8 else (b"%03d" % rng.randint(0, 999))
    if tag == b"005" and rng.random() < 0.7:
        return tag + b"  " + rng.choice([b"20180625022747.0", b"2019", b"", b" 20011231 "])
    ind = bytes(rng.choice(b" 0123456789a|") for _ in range(2))
    if r < 0.2:
        return tag + ind + random_value(rng, longest)
    line = tag + ind
    for _ in range(rng.randint(0, 8)):
        line += b"|" + bytes([rng.choice(CODES)]) + random_value(rng, longest)
    if rng.random() < 0.05:
        line = line[:5] + bytes([rng.choice(b"a |,")]) + line[6:]
    return line


def random_text(rng):
    longest = 12000 if rng.random() < 0.05 else 50
    count = rng.randint(0, 30) if rng.random() < 0.98 else rng.randint(995, 1010)
    lines = [random_line(rng, longest) for _ in range(count)]
    text = b"\r\n".join(lines)
    if rng.random() < 0.3:
        text += b"\r\n"
    return text


def main(argv):
    if len(argv) == 4 and argv[1] == "real":
        rng = random.Random(1)
        base = fixture_texts()
        count = int(argv[2])
        write(argv[3], [vary_real(base[i % len(base)], i, rng) for i in range(count)])
    elif len(argv) == 5 and argv[1] == "random":
        rng = random.Random(int(argv[3]))
        write(argv[4], [random_text(rng) for _ in range(int(argv[2]))])
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main(sys.argv)
