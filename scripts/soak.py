#!/usr/bin/env python3
"""Soak test: mutated GEDCOM files through the sanitizer build of the whole program.

Every run must end with status 0 or 255 within its time limit, print no sanitizer
report, and, when it completes, print a report whose event lines are in the order of
the report's comparator. Mutations: byte flips, truncation at line boundaries,
shuffled and duplicated lines, CR/LF changes, very long lines, NUL bytes and invalid
UTF-8.

Usage: scripts/soak.py [--runs N] [--binary build-asan/placedate] [--jobs J] SEED.ged...
"""
import argparse
import concurrent.futures
import os
import random
import subprocess
import sys
import tempfile
import unicodedata


def fold(b):
    return bytes(c + 32 if 65 <= c <= 90 else c for c in b)


def cmp_folded(a, b, limit=None):
    if limit is not None:
        a, b = a[:limit], b[:limit]
    fa, fb = fold(a), fold(b)
    return (fa > fb) - (fa < fb)


def first_word_length(a, b):
    la = a.find(b" ")
    lb = b.find(b" ")
    la = len(a) if la < 0 else la
    lb = len(b) if lb < 0 else lb
    return min(la, lb) + 1


def char_columns(ch):
    """Display columns of one character beyond ASCII, as the report measures them: 0 for
    combining marks and other zero-width characters, 2 for East Asian wide ones."""
    if unicodedata.combining(ch) or unicodedata.category(ch) in ("Mn", "Me", "Cc") \
            or (unicodedata.category(ch) == "Cf" and ch != "\u00ad"):
        return 0
    return 2 if unicodedata.east_asian_width(ch) in ("W", "F") else 1


def letters(line):
    """The letters of a report line as (bytes, columns): each ASCII byte, each other
    character with the zero-width characters after it, each byte that is not UTF-8."""
    out = []
    closed = True  # whether the last letter takes no zero-width characters
    for ch in line.decode("utf-8", "surrogateescape"):
        raw = ch.encode("utf-8", "surrogateescape")
        if 0xDC80 <= ord(ch) <= 0xDCFF:  # a byte that is not UTF-8: a letter of one column
            out.append([raw, 1])
            closed = True
            continue
        width = 1 if ord(ch) < 0x80 else char_columns(ch)
        if out and not closed and ord(ch) >= 0x80 and width == 0:
            out[-1][0] += raw
            continue
        out.append([raw, width])
        closed = False
    return out


def fit_columns(line, columns):
    """The bytes and display columns of the letters that fit in the first `columns`
    columns of a line (a letter across the edge is left out)."""
    length = width = 0
    for raw, w in letters(line):
        if width + w > columns:
            break
        width += w
        length += len(raw)
    return length, width


def compare(a, b, alternate):
    if alternate:
        # The place column: the bytes of the first 34 display columns.
        pa, pb = fit_columns(a, 34)[0], fit_columns(b, 34)[0]
        r = cmp_folded(a, b, min(pa, pb))
        if r:
            return r
        if pa != pb:
            return -1 if pa < pb else 1
        # The name from display column 50 on; a line that does not reach it has no name
        # and sorts before the lines that have one.
        (na, wa), (nb, wb) = fit_columns(a, 50), fit_columns(b, 50)
        has_a, has_b = wa == 50 or na < len(a), wb == 50 or nb < len(b)
        if has_a != has_b:
            return 1 if has_a else -1
        if has_a:
            n = first_word_length(a[na:], b[nb:])
            r = cmp_folded(a[na:na + n], b[nb:nb + n])
            if r:
                return r
    return cmp_folded(a, b)


def event_lines(report):
    """The event lines of a report. Messages of the index build (duplicate labels) may
    stand before the title on standard output; the title and the two legend lines are
    printed once, the column header and its underline on every page."""
    lines = report.split(b"\n")
    start = 0
    for i, l in enumerate(lines):
        if b"Place Date Report " in l:
            start = i + 3
            break
    out = []
    for l in lines[start:]:
        # A page break is a form feed before the column header (and one at the end); an
        # event line may begin with a form feed of its own, from its place.
        page = l.lstrip(b"\f")
        if not page or page.startswith(b"Place                              Date") or page.startswith(b"-" * 34):
            continue
        out.append(l)
    return out


def mutate(rng, data):
    lines = data.split(b"\n")
    kind = rng.randrange(10)
    if kind == 0 and data:  # byte flips
        b = bytearray(data)
        for _ in range(rng.randint(1, 20)):
            b[rng.randrange(len(b))] = rng.randrange(256)
        return bytes(b)
    if kind == 1:  # truncation at a line boundary
        return b"\n".join(lines[: rng.randrange(len(lines) + 1)])
    if kind == 2:  # shuffled lines
        rng.shuffle(lines)
        return b"\n".join(lines)
    if kind == 3:  # duplicated lines
        for _ in range(rng.randint(1, 50)):
            i = rng.randrange(len(lines))
            lines.insert(rng.randrange(len(lines) + 1), lines[i])
        return b"\n".join(lines)
    if kind == 4:  # CR/LF changes
        sep = rng.choice([b"\r\n", b"\r", b"\n\r", b"\n\n"])
        return sep.join(lines)
    if kind == 5:  # very long lines
        for _ in range(rng.randint(1, 5)):
            i = rng.randrange(len(lines))
            lines[i] = lines[i] + bytes(rng.choice(b"x@/ ,0123") for _ in range(rng.randint(200, 5000)))
        return b"\n".join(lines)
    if kind == 6 and data:  # NUL bytes
        b = bytearray(data)
        for _ in range(rng.randint(1, 10)):
            b.insert(rng.randrange(len(b) + 1), 0)
        return bytes(b)
    if kind == 7:  # invalid and cut UTF-8
        junk = [b"\xc3", b"\xe2\x82", b"\xf0\x9f\x98", b"\xff", b"\xc3\xa9", b"\xe2\x82\xac"]
        for _ in range(rng.randint(1, 30)):
            i = rng.randrange(len(lines))
            pos = rng.randrange(len(lines[i]) + 1)
            lines[i] = lines[i][:pos] + rng.choice(junk) + lines[i][pos:]
        return b"\n".join(lines)
    if kind == 8:  # labels and levels changed
        for _ in range(rng.randint(1, 30)):
            i = rng.randrange(len(lines))
            lines[i] = rng.choice([b"0 @X@ INDI", b"0 @", b"1 FAMS @", b"99999 NAME x", b"0 TRLR",
                                   b"1 BIRT", b"2 DATE " + b" " * rng.randint(0, 30), b"0 @I1@ FAM",
                                   b"1 HUSB @" + b"L" * rng.randint(0, 60) + b"@"])
        return b"\n".join(lines)
    # several at once
    return mutate(rng, mutate(rng, data))


def run_one(binary, seed_bytes, index, base_seed, timeout):
    rng = random.Random(base_seed * 1000003 + index)
    data = mutate(rng, seed_bytes)
    options = rng.choice([[], ["-a"], ["-p"], ["-d", "-M"], ["-l", "7"], ["-a", "-r"]])
    with tempfile.TemporaryDirectory(prefix="placedate-soak-") as d:
        with open(os.path.join(d, "m.ged"), "wb") as f:
            f.write(data)
        env = dict(os.environ, TMP=d,
                   ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:exitcode=99",
                   UBSAN_OPTIONS="halt_on_error=1:exitcode=98:print_stacktrace=1")
        try:
            p = subprocess.run([binary] + options + ["m.ged"], cwd=d, env=env, capture_output=True,
                               timeout=timeout)
        except subprocess.TimeoutExpired:
            return index, "hang", data
        err = p.stderr
        if p.returncode not in (0, 255):
            return index, "status %d: %s" % (p.returncode, err[-2000:].decode("latin-1")), data
        if b"Sanitizer" in err or b"runtime error" in err:
            return index, "sanitizer report: " + err[-2000:].decode("latin-1"), data
        if p.returncode == 0:
            lines = event_lines(p.stdout)
            alternate = "-a" in options
            for a, b in zip(lines, lines[1:]):
                if compare(a, b, alternate) > 0:
                    return index, "unsorted report lines:\n%r\n%r" % (a, b), data
            leftovers = [n for n in os.listdir(d) if n not in ("m.ged", "m.gdi", "m.gdr", "m.gdm")]
            if leftovers:
                return index, "files left behind: %r" % leftovers, data
    return index, None, None


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--runs", type=int, default=5000)
    ap.add_argument("--binary", default="build-asan/placedate")
    ap.add_argument("--jobs", type=int, default=os.cpu_count() or 2)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--timeout", type=int, default=60)
    ap.add_argument("--keep", default="build-asan/soak-failures")
    ap.add_argument("seeds", nargs="+")
    args = ap.parse_args()
    binary = os.path.abspath(args.binary)
    seeds = [open(s, "rb").read() for s in args.seeds]
    failures = 0
    with concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs) as pool:
        futures = [pool.submit(run_one, binary, seeds[i % len(seeds)], i, args.seed, args.timeout)
                   for i in range(args.runs)]
        for done, fut in enumerate(concurrent.futures.as_completed(futures), 1):
            index, problem, data = fut.result()
            if done % 500 == 0:
                print("%d runs done, %d failed" % (done, failures), file=sys.stderr, flush=True)
            if problem:
                failures += 1
                os.makedirs(args.keep, exist_ok=True)
                path = os.path.join(args.keep, "case-%d.ged" % index)
                with open(path, "wb") as f:
                    f.write(data)
                print("run %d: %s (input kept in %s)" % (index, problem, path), flush=True)
    print("%d runs, %d passed, %d failed" % (args.runs, args.runs - failures, failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
