#!/usr/bin/env python3
"""Runs meshcrunch and gltfpack side by side on large models.

    bench/compare.py [--runs N] [--models DIR] [--build DIR] [--family F]
                     [--peer-timeout S] [MODEL ...]

Each model is converted by both programs in turn, N times (default 5), in a
scratch folder beside the model; the table gives the median wall time and the
peak memory (from /usr/bin/time -v) of each, their ratio, meshcrunch's peak
per triangle (of the whole run, and beyond the peak of a run on an empty
model), and from `model_stages` the reading speed and the optimiser's
triangles per second.

Models missing from the models folder (default /tmp/meshcrunch-models) are
made there: the ordinary ones (terrain_1m, ogre_sub2, bunny_sub3, the
default) with ../shared/models/gen_models.py; the crowded ones here, from the
same numbers as the optimiser's tests and benchmark (tests/crowded_shapes.h):

    random<V>-<N>   N distinct random triangles over V vertices
    fans-<N>        N triangles of 20 fans around one ring of 2000 vertices,
                    fan after fan, the fans again past 40000
    <shape>-<N>     N triangles of a crowded shape: fan3, fan4, sliver, same,
                    windings, hubring (a ring of 1000), book

--family crowded compares random300/1000/3000 at 20000 to 160000 triangles
and the fans at 50000 to 200000; --family shapes the crowded shapes at 50000,
250000 and 1000000 triangles, where gltfpack takes minutes on some, so that
a run of it that passes --peer-timeout seconds (default none) is stopped and
shown as longer. Needs the release build (cmake --workflow --preset release),
/usr/bin/time and gltfpack (Debian package gltfpack).
"""
import argparse
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SHARED = os.path.join(os.path.dirname(ROOT), 'shared', 'models')
GENERATOR = os.path.join(SHARED, 'gen_models.py')

# name -> the generator's arguments (output file last)
MODELS = {
    'terrain_1m': ['terrain', '708'],
    'ogre_sub2': ['subdiv', os.path.join(SHARED, 'ogre.obj'), '2'],
    'bunny_sub3': ['subdiv', os.path.join(SHARED, 'stanford-bunny.obj'), '3'],
}

FAMILIES = {
    'crowded': ['random%d-%d' % (v, n) for v in (300, 1000, 3000) for n in (20000, 40000, 80000, 160000)] +
               ['fans-%d' % n for n in (50000, 100000, 200000)],
    'shapes': ['%s-%d' % (s, n) for s in ('fan3', 'fan4', 'sliver', 'same', 'windings', 'hubring', 'book')
               for n in (50000, 250000, 1000000)],
}

MASK = (1 << 64) - 1


class SplitMix:
    """The stream of tests/crowded_shapes.h's SplitMix, number for number."""

    def __init__(self, seed):
        self.state = seed

    def next(self):
        self.state = (self.state + 0x9E3779B97F4A7C15) & MASK
        z = self.state
        z = ((z ^ (z >> 30)) * 0xBF58476D1CE4E5B9) & MASK
        z = ((z ^ (z >> 27)) * 0x94D049BB133111EB) & MASK
        return z ^ (z >> 31)

    def below(self, bound):
        return self.next() % bound


def distinct_triangles(vertex_count, count, seed=1):
    """DistinctTriangles of tests/crowded_shapes.h."""
    random = SplitMix(seed)
    seen = set()
    triangles = []
    while len(triangles) < count:
        a, b, c = random.below(vertex_count), random.below(vertex_count), random.below(vertex_count)
        if a == b or b == c or a == c or (a, b, c) in seen:
            continue
        seen.add((a, b, c))
        triangles.append((a, b, c))
    return vertex_count, triangles


def fan_centres(count, centres=20, ring=2000):
    """FanCentres of tests/crowded_shapes.h."""
    return centres + ring, [(t // ring % centres, centres + t % ring, centres + (t + 1) % ring) for t in range(count)]


def crowded_shape(shape, count, ring=1000):
    """CrowdedTriangles of tests/crowded_shapes.h."""
    shapes = {
        'fan3': lambda i: (0, (i + 1) % 3, (i + 2) % 3),
        'fan4': lambda i: (0, (i + 1) % 4, (i + 2) % 4),
        'sliver': lambda i: (0, 0, 1),
        'same': lambda i: (0, 1, 2),
        'windings': lambda i: (0, 1 + i % 2, 2 - i % 2),
        'hubring': lambda i: (0, 1 + i % ring, 1 + (i + 1) % ring),
        'book': lambda i: (0, 1, 2 + i),
    }
    triangles = [shapes[shape](i) for i in range(count)]
    return max(max(t) for t in triangles) + 1, triangles


def crowded_model(name):
    """The vertex count and triangles of a crowded model's name, or None."""
    match = re.fullmatch(r'random(\d+)-(\d+)', name)
    if match:
        return distinct_triangles(int(match.group(1)), int(match.group(2)))
    match = re.fullmatch(r'fans-(\d+)', name)
    if match:
        return fan_centres(int(match.group(1)))
    match = re.fullmatch(r'(fan3|fan4|sliver|same|windings|hubring|book)-(\d+)', name)
    if match:
        return crowded_shape(match.group(1), int(match.group(2)))
    return None


def write_crowded(path, vertex_count, triangles):
    """An OBJ of the vertices, each at its own place, and one face a triangle."""
    with open(path, 'w') as out:
        out.write(''.join('v %d %d %d\n' % (v % 17, v // 17 % 19, v // 323) for v in range(vertex_count)))
        out.write(''.join('f %d %d %d\n' % (a + 1, b + 1, c + 1) for a, b, c in triangles))


def make_model(folder, name):
    path = os.path.join(folder, name + '.obj')
    if not os.path.exists(path):
        print('making %s ...' % path, file=sys.stderr)
        crowded = crowded_model(name)
        if crowded is not None:
            write_crowded(path + '.part', *crowded)
            os.replace(path + '.part', path)
        elif name in MODELS:
            subprocess.run([sys.executable, GENERATOR] + MODELS[name] + [path], check=True, cwd=folder,
                           stdout=subprocess.DEVNULL)
        else:
            sys.exit('unknown model %s' % name)
    return path


def timed(command, cwd, timeout=None):
    """Wall seconds and peak resident kilobytes of one run; None for a run
    stopped at the timeout."""
    # The wall time is taken here: /usr/bin/time tells it in hundredths,
    # too coarse for runs of a few of them.
    start = time.perf_counter()
    try:
        result = subprocess.run(['/usr/bin/time', '-v'] + command, cwd=cwd, stdout=subprocess.DEVNULL,
                                stderr=subprocess.PIPE, text=True, timeout=timeout)
    except subprocess.TimeoutExpired:
        return None, None
    wall = time.perf_counter() - start
    if result.returncode != 0:
        sys.exit('%s failed:\n%s' % (' '.join(command), result.stderr[-2000:]))
    peak = None
    for line in result.stderr.splitlines():
        line = line.strip()
        if line.startswith('Maximum resident set size'):
            peak = int(line.split(': ', 1)[1])
    return wall, peak


def remove_outputs(folder, scratch):
    """The batch files a run left beside the models, and the scratch folder."""
    for leftover in os.listdir(folder):
        if leftover.endswith('.out.utf8'):
            os.remove(os.path.join(folder, leftover))
    shutil.rmtree(scratch)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument('--runs', type=int, default=5)
    parser.add_argument('--models', default='/tmp/meshcrunch-models')
    parser.add_argument('--build', default=os.path.join(ROOT, 'build', 'release'))
    parser.add_argument('--family', choices=sorted(FAMILIES))
    parser.add_argument('--peer-timeout', type=float, default=None)
    parser.add_argument('names', nargs='*')
    args = parser.parse_args()
    names = args.names or (FAMILIES[args.family] if args.family else list(MODELS))
    meshcrunch = os.path.join(args.build, 'meshcrunch')
    stages = os.path.join(args.build, 'bench', 'model_stages')
    gltfpack = shutil.which('gltfpack')
    for program, hint in ((meshcrunch, 'cmake --workflow --preset release'), (stages, 'the same'),
                          (gltfpack, 'apt-get install gltfpack'), ('/usr/bin/time', 'apt-get install time')):
        if not program or not os.path.exists(program):
            sys.exit('missing %s (%s)' % (program or 'gltfpack', hint))
    os.makedirs(args.models, exist_ok=True)
    # What a run takes whatever its model: meshcrunch's peak on an empty one.
    empty = os.path.join(args.models, 'empty.obj')
    open(empty, 'w').close()
    fixed_peak = timed([meshcrunch, empty, 'out.utf8'], cwd=args.models)[1]

    rows = []
    for name in names:
        model = make_model(args.models, name)
        scratch = tempfile.mkdtemp(prefix=name + '-', dir=args.models)
        times = {'meshcrunch': [], 'gltfpack': []}
        peaks = {'meshcrunch': [], 'gltfpack': []}
        for run in range(args.runs):
            # Alternate which goes first, so neither always finds the file cached.
            order = ['meshcrunch', 'gltfpack'] if run % 2 == 0 else ['gltfpack', 'meshcrunch']
            for program in order:
                if program == 'meshcrunch':
                    command, timeout = [meshcrunch, model, 'out.utf8'], None
                else:
                    command = [gltfpack, '-i', model, '-o', os.path.join(scratch, 'out.glb')]
                    timeout = args.peer_timeout
                # mtllib paths are opened from the working folder: the model's.
                wall, peak = timed(command, cwd=args.models, timeout=timeout)
                times[program].append(wall)
                peaks[program].append(peak)
        remove_outputs(args.models, scratch)
        out = subprocess.run([stages, model], cwd=args.models, capture_output=True, text=True, check=True)
        size, read_seconds, triangles, optimise_seconds = out.stdout.split()
        # A stopped run of the peer counts as the timeout, a lower bound.
        theirs = [args.peer_timeout if t is None else t for t in times['gltfpack']]
        their_peaks = [p for p in peaks['gltfpack'] if p is not None]
        rows.append((name, int(triangles), statistics.median(times['meshcrunch']), statistics.median(theirs),
                     None in times['gltfpack'], max(peaks['meshcrunch']) / 1024,
                     max(their_peaks) / 1024 if their_peaks else None, int(size) / 1e6 / float(read_seconds),
                     int(triangles) / 1e6 / float(optimise_seconds)))

    print('| model | triangles | meshcrunch s | gltfpack s | ratio | meshcrunch MB | gltfpack MB '
          '| meshcrunch B/triangle | beyond an empty run | reading MB/s | optimiser Mtri/s |')
    print('|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|')
    for name, triangles, ours, theirs, stopped, our_peak, their_peak, read_rate, optimise_rate in rows:
        print('| %s | %d | %.3f | %s%.3f | %s%.2f | %.0f | %s | %.0f | %.0f | %.0f | %.2f |' %
              (name, triangles, ours, '>' if stopped else '', theirs, '<' if stopped else '', ours / theirs,
               our_peak, '%.0f' % their_peak if their_peak is not None else '-', our_peak * 1024 * 1024 / triangles,
               (our_peak * 1024 - fixed_peak) * 1024 / triangles, read_rate, optimise_rate))


if __name__ == '__main__':
    main()
