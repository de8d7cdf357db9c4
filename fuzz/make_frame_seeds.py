#!/usr/bin/env python3
# Writes the seed inputs of fuzz_frames into corpus/frames/. Byte 0 of each
# seed chooses the view (see fuzz_frames.cpp); the frames follow, each ended
# by a 0x1e byte.
import json
import os

here = os.path.join(os.path.dirname(os.path.abspath(__file__)), 'corpus', 'frames')

M1 = '03-14 Alder v Rovers'
M2 = '03-15 Brook v City'


def q(m, mk, b, l=0, p=(), i=None, t=None):
    item = {'m': m, 'mk': mk, 'b': b, 'l': l, 'p': list(p)}
    if i is not None:
        item['i'] = i
    if t is not None:
        item['t'] = t
    return item


def market():
    items = []
    for m, kick, league in ((M1, 1797307200, '英超'), (M2, 1797393600, '西甲')):
        items.append(q(m, 'meta', 'main', kick, [1], league))
        items.append(q(m, 'meta', 'jc', kick, [1], league))
        items.append(q(m, 'score', 'titan', 30.5, [1, 0, 1]))
        items.append(q(m, 'ev', '', 0, [1], '0|1|12|0|Scorer A\n1|7|30|2|Scorer B (pen)\n0|11|46|0|In|Out'))
        items.append(q(m, 'tech', '', 0, [3, 1, 5, 2]))
        items.append(q(m, 'stat', '', 0, [0.4, 0.6]))
        items.append(q(m, 'susp', 'A', 0, [1], 'book'))
        for b in ('A', 'B'):
            items.append(q(m, 'open', b, 0, [-0.5, 0.9, 0.95, 2.5, 0.9, 0.9] * 3))
            items.append(q(m, 'ah', b, -0.25, [1.9, 1.95]))
            items.append(q(m, 'ou', b, 2.5, [1.85, 2.0]))
            items.append(q(m, '1x2', b, 0, [2.1, 3.2, 3.5]))
            items.append(q(m, 'ah_ht', b, 0, [1.9, 1.9]))
            for line in (-0.75, -0.25, 0.25):
                items.append(q(m, 'ah_all', b, line, [1.8 + line / 10, 2.0]))
    return items


def frames(*texts):
    return b''.join(t.encode('utf-8') + b'\x1e' for t in texts)


def dump(o):
    return json.dumps(o, ensure_ascii=False, separators=(',', ':'))


def deltas(entries):
    return dump({'type': 'deltas', 'items': [{'s': s, 'q': item} for s, item in entries]})


def main():
    os.makedirs(here, exist_ok=True)
    snap = dump({'type': 'snapshot', 'seq': 10, 'quotes': market()})
    seeds = {
        'snapshot': bytes([0]) + frames(snap),
        'snapshot-then-deltas': bytes([0x45]) + frames(
            dump({'type': 'books', 'items': [{'b': 'A', 'n': '皇冠'}, {'b': 'B', 'n': 'B'}]}),
            snap,
            deltas([(11, q(M1, 'ah', 'A', -0.5, [2.0, 1.8])),
                    (12, q(M1, 'ah_all', 'A', -0.75, [])),
                    (13, q(M1, 'ah_all', 'A', -1.0, [2.1, 1.75])),
                    (14, q(M1, 'score', 'titan', 60, [2, 0, 3])),
                    (9, q(M1, 'ou', 'A', 2.75, [1.9, 1.9]))]),
            dump({'type': 'fresh', 'books': {'A': {'age': 3, 'avg': 4}, 'B': 7}}),
            dump({'type': 'alerts', 'items': [{'k': 'x', 'm': M1, 'l': -0.5, 't': 1797307200000}, 3]}),
            dump({'type': 'resync'})),
        'odd-numbers': bytes([0x92]) + frames(
            snap,
            '{"type":"deltas","items":[{"s":1e300,"q":{}},{"s":-1,"q":{}},{"s":11.5,"q":{}},'
            '{"s":18446744073709551615,"q":{}},{"s":9007199254740993,"q":{}},{"s":"12","q":{}},'
            '{"s":15,"q":{"m":"%s","mk":"score","b":"x","l":1e300,"p":[1e300,-1e300,1]}},'
            '{"s":16,"q":{"m":"%s","mk":"meta","b":"main","l":-9.9e18,"p":[1],"i":"x"}},'
            '{"s":17,"q":{"m":"%s","mk":"ah","b":"A","l":1e308,"p":[-0,1e-320,1e308],"t":1e300}}]}'
            % (M2, M2, M2),
            '{"type":"snapshot","seq":-4,"quotes":[{"m":12,"mk":-0,"b":1e21,"l":"-0.75","p":[1,"2",null]}]}'),
        'lenient': bytes([0x21]) + frames(
            '{"type":"deltas","x":"\t","items":[{"s":3,"q":{"m":"a\tb v c","mk":"ah","b":"A","l":1.,"p":[2,2]}}]}',
            '{"type":"alert","items":[{"k":1,"ob":[],"t":"7"}]}',
            '[1,2]', '{"type":"Snapshot"}', 'not json'),
    }
    for name, data in seeds.items():
        with open(os.path.join(here, name), 'wb') as f:
            f.write(data)


if __name__ == '__main__':
    main()
