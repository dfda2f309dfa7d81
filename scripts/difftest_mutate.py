#!/usr/bin/env python3
"""difftest_mutate.py KIND SEED IN OUT: writes a mutated copy of the GEDCOM file IN to OUT (used by difftest.sh)."""
import sys, random, re
kind, seed, src, dst = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
R = random.Random(seed)
data = open(src, 'rb').read()
KB512 = 512 * 1024
MB8 = 8 * 1024 * 1024

def lines_of(b):
    return b.split(b'\n')  # last element is '' when file ends with LF

def join(ls, ends=None):
    if ends is None:
        return b'\n'.join(ls)
    out = bytearray()
    for i, l in enumerate(ls):
        out += l
        if i < len(ls) - 1:
            out += ends(i)
    return bytes(out)

def boundaries(n):
    bs = set()
    for k in range(1, n // KB512 + 1):
        bs.add(k * KB512)
    for k in range(1, n // MB8 + 1):
        bs.add(k * MB8)
    return sorted(b for b in bs if b < n)

def long_line(length, tail=b''):
    # a level-1 NOTE line of exactly `length` bytes before its line end
    head = R.choice([b'1 NOTE ', b'2 PLAC ', b'1 _LONG ', b'2 CONC '])
    body_len = length - len(head) - len(tail)
    if body_len < 0:
        body_len = 0
    body = bytes(R.choice(b'abcdefghijklmnop qrstuvwxyz,') for _ in range(body_len))
    return head + body + tail

def insert_at_exact(b, pos, piece):
    """Insert `piece` (a complete line incl. LF) so that it starts exactly at `pos`:
    pad the preceding line run with a NOTE line so the line start lands at pos."""
    s = b.rfind(b'\n', 0, pos) + 1  # start of line containing pos
    gap = pos - s
    if gap == 0:
        return b[:s] + piece + b[s:]
    while gap < 8 and s > 0:
        s = b.rfind(b'\n', 0, s - 1) + 1
        gap = pos - s
    pad = b'1 NOTE ' + b'p' * (gap - 8) + b'\n'
    assert len(pad) == gap
    return b[:s] + pad + piece + b[s:]

out = data
if kind == 'base':
    pass
elif kind == 'crlf':
    out = data.replace(b'\n', b'\r\n')
elif kind == 'cr':
    out = data.replace(b'\n', b'\r')
elif kind == 'mixed':
    ls = lines_of(data)
    choices = [b'\n', b'\r\n', b'\r', b'\n\r', b'\r\r\n']
    w = [50, 30, 15, 3, 2]
    out = join(ls, lambda i: R.choices(choices, w)[0])
elif kind == 'mixedblocks':
    # long stretches with one line end, switching at random
    ls = lines_of(data)
    cur = [b'\n']
    def e(i):
        if R.random() < 0.0005:
            cur[0] = R.choice([b'\n', b'\r\n', b'\r'])
        return cur[0]
    out = join(ls, e)
elif kind in ('long', 'longcr', 'longcrlf'):
    b = data
    n = len(b)
    targets = []
    for B in boundaries(n):
        targets.append(B - R.choice([0, 1, 2, 3, 127, 252, 253, 254, 255, 256, 258, 260, 1000, 1001]))
    for _ in range(200):
        targets.append(R.randrange(100, n - 2000))
    targets = sorted(set(targets))
    last_end = 0
    for p in targets:
        if p < last_end + 16:
            continue
        L = R.choice([253, 254, 255, 256, 257, 258, 259, 260, 1000, 1023, 1024, 1500, 4000, 300000] if R.random() < 0.05 else [253, 254, 255, 256, 257, 258, 259, 260, 1000, 1023, 1024, 1500, 4000])
        tail = b''
        if R.random() < 0.3:
            # what follows the cut looks like a record line
            tail = b'0 @I%d@ INDI' % R.randrange(1, 1000)
            L = max(L, 254 + len(tail))
            body = long_line(254 - 0)[:254]
            line = body + tail + b'x' * max(0, L - 254 - len(tail))
        else:
            line = long_line(L)
        b = insert_at_exact(b, p, line + b'\n')
        last_end = p + len(line) + 1
    out = b
    if kind == 'longcr':
        out = out.replace(b'\n', b'\r')
    elif kind == 'longcrlf':
        out = out.replace(b'\n', b'\r\n')
elif kind == 'longrecord':
    # record lines (level 0) themselves longer than 254 bytes, and NAME/PLAC lines long
    ls = lines_of(data)
    for i in range(len(ls)):
        l = ls[i]
        r = R.random()
        if l.startswith(b'0 @I') and r < 0.01:
            ls[i] = l + b' ' + b'y' * R.choice([240, 250, 260, 1200])
        elif (l.startswith(b'2 PLAC') or l.startswith(b'1 NAME')) and r < 0.01:
            ls[i] = l + b' ' * R.choice([0, 1]) + b'z' * R.choice([200, 240, 247, 248, 249, 250, 260, 1000])
    out = join(ls)
elif kind == 'nul':
    b = bytearray(data)
    n = len(b)
    spots = [R.randrange(n) for _ in range(300)] + [B + d for B in boundaries(n) for d in (-2, -1, 0, 1)]
    for p in spots:
        if 0 <= p < n:
            b[p] = 0
    out = bytes(b)
elif kind == 'nulinsert':
    b = data
    spots = sorted([R.randrange(len(b)) for _ in range(200)], reverse=True)
    for p in spots:
        b = b[:p] + b'\0' * R.choice([1, 2, 300]) + b[p:]
    out = b
elif kind == 'earlytrlr':
    frac = R.choice([0.1, 0.3, 0.5, 0.9])
    p = int(len(data) * frac)
    s = data.find(b'\n0 ', p) + 1
    trl = R.choice([b'0 TRLR\n', b'0 TRLR\r\n', b'0 TRLR', b'0 TRLR \n', b'  0 TRLR\n'])
    if trl == b'0 TRLR':
        trl = b'0 TRLR\n'
    out = data[:s] + trl + data[s:]
elif kind == 'trlrboundary':
    # trailer line at / straddling the helper stretches
    b = data
    for B in sorted(boundaries(len(b)), reverse=True)[:R.choice([1, 3])]:
        b = insert_at_exact(b, B - R.choice([0, 1, 3, 6, 7]), b'0 TRLR\n')
    out = b
elif kind == 'nofinal':
    out = data.rstrip(b'\n')
    if R.random() < 0.5:
        # end mid-record without a trailer
        p = out.rfind(b'\n0 TRLR')
        out = out[:p]
        out = out[:len(out) - R.randrange(0, 200)]
elif kind == 'blanks':
    ls = lines_of(data)
    for i in range(len(ls)):
        if R.random() < 0.05:
            ls[i] = R.choice([b' ', b'  ', b'\t', b' \t ']) + ls[i]
        elif R.random() < 0.02:
            ls[i] = ls[i] + R.choice([b' ', b'  ', b'\t'])
        elif R.random() < 0.005:
            ls[i] = ls[i].replace(b' ', b'  ', 1)
    out = join(ls)
elif kind == 'blankrecords':
    ls = lines_of(data)
    for i in range(len(ls)):
        if ls[i].startswith(b'0 ') and R.random() < 0.2:
            ls[i] = R.choice([b' ', b'   ', b'\t']) + ls[i]
        elif R.random() < 0.002:
            ls.insert(i, b'')
    out = join(ls)
elif kind == 'duplabels':
    recs = re.split(rb'(?m)^(?=0 )', data)
    extra = []
    for r in recs:
        if (r.startswith(b'0 @I') or r.startswith(b'0 @F')) and R.random() < 0.05:
            extra.append(r)
    R.shuffle(extra)
    # insert duplicates at random places
    for e in extra:
        recs.insert(R.randrange(1, len(recs) - 1), e)
    out = b''.join(recs)
elif kind == 'missing':
    def sub(m):
        if R.random() < 0.1:
            return m.group(1) + (b'@I%d@' % R.randrange(10**7, 10**8)) if m.group(1) != b'1 FAMS ' else m.group(1) + b'@F999999@'
        if R.random() < 0.02:
            return m.group(1) + R.choice([b'', b'@@', b'@', b'@X1@', b'@F1@'])
        return m.group(0)
    out = re.sub(rb'(?m)^(1 (?:HUSB|WIFE|CHIL|FAMS|FAMC) )(@[^@\n]*@)', sub, data)
elif kind == 'bom':
    out = b'\xef\xbb\xbf' + data
elif kind in ('ansel', 'ascii'):
    cs = b'ANSEL' if kind == 'ansel' else b'ASCII'
    out = data.replace(b'1 CHAR UTF-8', b'1 CHAR ' + cs, 1)
    b = bytearray(out)
    for _ in range(2000):
        p = R.randrange(len(b))
        if b[p] not in (10, 13):
            b[p] = R.randrange(0x80, 0x100)
    out = bytes(b)
elif kind == 'manyfams':
    # a few people get very many families, and families get many children
    ls = lines_of(data)
    fams = [m.group(0) for m in re.finditer(rb'@F\d+@', data[:2000000])][:5000]
    outl = []
    for l in ls:
        outl.append(l)
        if l.startswith(b'0 @I') and R.random() < 0.001:
            for f in R.sample(fams, min(len(fams), R.choice([50, 300, 2000]))):
                outl.append(b'1 FAMS ' + f)
        elif l.startswith(b'0 @F') and R.random() < 0.002:
            for _ in range(R.choice([50, 500])):
                outl.append(b'1 CHIL @I%d@' % R.randrange(1, 30000))
                if R.random() < 0.1:
                    outl.append(b'1 HUSB @I%d@' % R.randrange(1, 30000))
    out = join(outl)
elif kind == 'flips':
    b = bytearray(data)
    for _ in range(R.choice([10, 100, 1000])):
        p = R.randrange(len(b))
        b[p] ^= 1 << R.randrange(8)
    out = bytes(b)
elif kind == 'flipsstruct':
    # flips targeted at bytes that matter to parsing: levels, @, spaces, tags, line ends
    b = bytearray(data)
    for _ in range(500):
        p = R.randrange(len(b))
        q = b.find(b'\n', p)
        if q < 0 or q + 3 >= len(b):
            continue
        t = R.choice([q, q + 1, q + 2, q + 3])
        b[t] = R.choice(b'\n\r 0123@ \0\xff')
    out = bytes(b)
elif kind == 'combo':
    # several kinds at once, run via recursion on temp bytes is simpler: do CRLF + blanks + nul
    ls = lines_of(data)
    for i in range(len(ls)):
        if R.random() < 0.03:
            ls[i] = b' ' + ls[i]
    out = join(ls, lambda i: R.choice([b'\r\n', b'\n', b'\r']) if R.random() < 0.5 else b'\r\n')
    b = bytearray(out)
    for _ in range(50):
        b[R.randrange(len(b))] = 0
    out = b'\xef\xbb\xbf' + bytes(b)
else:
    sys.exit('unknown kind ' + kind)
open(dst, 'wb').write(out)
