#!/usr/bin/env python3
"""Runs meshcrunch and gltfpack side by side on large models.

    bench/compare.py [--runs N] [--models DIR] [--build DIR] [MODEL ...]

Each model is converted by both programs in turn, N times (default 5), in a
scratch folder beside the model; the table gives the median wall time and the
peak memory (from /usr/bin/time -v) of each, their ratio, and from
`model_stages` the reading speed and the optimiser's triangles per second.
Models missing from the models folder (default /tmp/meshcrunch-models) are
made with ../shared/models/gen_models.py. Needs the release build (cmake
--workflow --preset release), /usr/bin/time and gltfpack (Debian package
gltfpack).
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SHARED = os.path.join(os.path.dirname(ROOT), 'shared', 'models')
GENERATOR = os.path.join(SHARED, 'gen_models.py')

# name -> the generator's arguments (output file last)
MODELS = {
    'terrain_1m': ['terrain', '708'],
    'ogre_sub2': ['subdiv', os.path.join(SHARED, 'ogre.obj'), '2'],
    'bunny_sub3': ['subdiv', os.path.join(SHARED, 'stanford-bunny.obj'), '3'],
}


def make_model(folder, name):
    path = os.path.join(folder, name + '.obj')
    if not os.path.exists(path):
        print('making %s ...' % path, file=sys.stderr)
        subprocess.run([sys.executable, GENERATOR] + MODELS[name] + [path], check=True, cwd=folder,
                       stdout=subprocess.DEVNULL)
    return path


def timed(command, cwd):
    """Wall seconds and peak resident kilobytes of one run."""
    result = subprocess.run(['/usr/bin/time', '-v'] + command, cwd=cwd, stdout=subprocess.DEVNULL,
                            stderr=subprocess.PIPE, text=True)
    if result.returncode != 0:
        sys.exit('%s failed:\n%s' % (' '.join(command), result.stderr[-2000:]))
    wall = peak = None
    for line in result.stderr.splitlines():
        line = line.strip()
        if line.startswith('Elapsed (wall clock) time'):
            clock = line.split(': ', 1)[1].split(':')
            wall = sum(float(part) * 60 ** i for i, part in enumerate(reversed(clock)))
        elif line.startswith('Maximum resident set size'):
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
    parser.add_argument('names', nargs='*', default=list(MODELS))
    args = parser.parse_args()
    meshcrunch = os.path.join(args.build, 'meshcrunch')
    stages = os.path.join(args.build, 'bench', 'model_stages')
    gltfpack = shutil.which('gltfpack')
    for program, hint in ((meshcrunch, 'cmake --workflow --preset release'), (stages, 'the same'),
                          (gltfpack, 'apt-get install gltfpack'), ('/usr/bin/time', 'apt-get install time')):
        if not program or not os.path.exists(program):
            sys.exit('missing %s (%s)' % (program or 'gltfpack', hint))
    os.makedirs(args.models, exist_ok=True)

    rows = []
    for name in args.names:
        model = make_model(args.models, name)
        scratch = tempfile.mkdtemp(prefix=name + '-', dir=args.models)
        times = {'meshcrunch': [], 'gltfpack': []}
        peaks = {'meshcrunch': [], 'gltfpack': []}
        for run in range(args.runs):
            # Alternate which goes first, so neither always finds the file cached.
            order = ['meshcrunch', 'gltfpack'] if run % 2 == 0 else ['gltfpack', 'meshcrunch']
            for program in order:
                if program == 'meshcrunch':
                    command = [meshcrunch, model, 'out.utf8']
                else:
                    command = [gltfpack, '-i', model, '-o', os.path.join(scratch, 'out.glb')]
                # mtllib paths are opened from the working folder: the model's.
                wall, peak = timed(command, cwd=args.models)
                times[program].append(wall)
                peaks[program].append(peak)
        remove_outputs(args.models, scratch)
        out = subprocess.run([stages, model], cwd=args.models, capture_output=True, text=True, check=True)
        size, read_seconds, triangles, optimise_seconds = out.stdout.split()
        rows.append((name, int(triangles), statistics.median(times['meshcrunch']),
                     statistics.median(times['gltfpack']), max(peaks['meshcrunch']) / 1024,
                     max(peaks['gltfpack']) / 1024, int(size) / 1e6 / float(read_seconds),
                     int(triangles) / 1e6 / float(optimise_seconds)))

    print('| model | triangles | meshcrunch s | gltfpack s | ratio | meshcrunch MB | gltfpack MB '
          '| reading MB/s | optimiser Mtri/s |')
    print('|---|---:|---:|---:|---:|---:|---:|---:|---:|')
    for name, triangles, ours, theirs, our_peak, their_peak, read_rate, optimise_rate in rows:
        print('| %s | %d | %.2f | %.2f | %.2f | %.0f | %.0f | %.0f | %.2f |' %
              (name, triangles, ours, theirs, ours / theirs, our_peak, their_peak, read_rate, optimise_rate))


if __name__ == '__main__':
    main()
