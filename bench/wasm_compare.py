#!/usr/bin/env python3
"""Times the WebAssembly meshcrunch of the web package against the native one
and against the peer's npm build, side by side on large models.

    bench/wasm_compare.py [--runs N] [--models DIR] [--build DIR] [--core C] [MODEL ...]

The web package is packed (npm pack, whose prepack builds the WebAssembly
programs) and installed in a scratch project together with the npm package
gltfpack, for this benchmark only. Each model is then converted in turn, N
times (default 5), by the native release build pinned to one core (taskset
-c C, default 2), by `npx meshcrunch` (WebAssembly, one thread) and by `npx
gltfpack` (the peer's WebAssembly build, to a .glb), and by both packages'
bin scripts run with node directly, without npx's own start, the order
rotating from run to run; the table gives each one's median wall time and peak memory (from
/usr/bin/time -v), and the ratios that matter: WebAssembly against native,
and against the peer. It also gives the size of the .wasm programs. Models
missing from the models folder (default /tmp/meshcrunch-models) are made with
../shared/models/gen_models.py. Needs the release build (cmake --workflow
--preset release), the WebAssembly toolchain of the `wasm` preset, Node 20,
npm with the registry, /usr/bin/time and taskset.
"""
import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile

from compare import make_model, remove_outputs, timed

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
WEB = os.path.join(ROOT, 'web')


def install_packages(project):
    """The packed web package and gltfpack, installed in `project`."""
    with open(os.path.join(project, 'package.json'), 'w') as out:
        out.write('{"name": "meshcrunch-bench", "private": true}\n')
    packed = subprocess.run(['npm', 'pack', '--silent', '--pack-destination', project], cwd=WEB, check=True,
                            capture_output=True, text=True).stdout.split()[-1]
    subprocess.run(['npm', 'install', '--silent', '--no-audit', '--no-fund', '--legacy-peer-deps',
                    os.path.join(project, packed), 'gltfpack'], cwd=project, check=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument('--runs', type=int, default=5)
    parser.add_argument('--models', default='/tmp/meshcrunch-models')
    parser.add_argument('--build', default=os.path.join(ROOT, 'build', 'release'))
    parser.add_argument('--core', default='2')
    parser.add_argument('names', nargs='*', default=['terrain_1m', 'ogre_sub2'])
    args = parser.parse_args()
    meshcrunch = os.path.join(args.build, 'meshcrunch')
    for program, hint in ((meshcrunch, 'cmake --workflow --preset release'), ('/usr/bin/time', 'apt-get install time'),
                          (shutil.which('taskset'), 'apt-get install util-linux'), (shutil.which('npx'), 'apt-get install npm')):
        if not program or not os.path.exists(program):
            sys.exit('missing %s (%s)' % (program, hint))
    os.makedirs(args.models, exist_ok=True)
    project = tempfile.mkdtemp(prefix='meshcrunch-bench-')
    install_packages(project)
    npx = ['npx', '--no-install', '--prefix', project]
    bins = os.path.join(project, 'node_modules', '.bin')
    programs = {
        'native, 1 core': lambda model, scratch: ['taskset', '-c', args.core, meshcrunch, model, 'out.utf8'],
        'npx meshcrunch': lambda model, scratch: npx + ['meshcrunch', model, 'out.utf8'],
        'npx gltfpack': lambda model, scratch: npx + ['gltfpack', '-i', model, '-o', os.path.join(scratch, 'out.glb')],
        # The same without npx's own start, about half a second.
        'node meshcrunch': lambda model, scratch: ['node', os.path.join(bins, 'meshcrunch'), model, 'out.utf8'],
        'node gltfpack': lambda model, scratch: ['node', os.path.join(bins, 'gltfpack'), '-i', model, '-o',
                                                 os.path.join(scratch, 'out.glb')],
    }

    rows = []
    for name in args.names:
        model = make_model(args.models, name)
        scratch = tempfile.mkdtemp(prefix=name + '-', dir=args.models)
        times = {program: [] for program in programs}
        peaks = {program: [] for program in programs}
        order = list(programs)
        for run in range(args.runs):
            for program in order[run % len(order):] + order[:run % len(order)]:
                # mtllib paths are opened from the working folder: the model's.
                wall, peak = timed(programs[program](model, scratch), cwd=args.models)
                times[program].append(wall)
                peaks[program].append(peak)
        remove_outputs(args.models, scratch)
        rows.append((name, {p: statistics.median(times[p]) for p in programs},
                     {p: max(peaks[p]) / 1024 for p in programs}))
    with open(os.path.join(WEB, 'package.json')) as package:
        installed = os.path.join(project, 'node_modules', json.load(package)['name'], 'wasm')
    sizes = ', '.join('%s %.0f KB' % (wasm, os.path.getsize(os.path.join(installed, wasm)) / 1024)
                      for wasm in sorted(os.listdir(installed)))
    shutil.rmtree(project)

    print('| model | %s | npx: wasm / native | npx: wasm / gltfpack | node: wasm / native | node: wasm / gltfpack |' %
          ' | '.join('%s s (MB)' % program for program in programs))
    print('|---|%s---:|---:|---:|---:|' % ('---:|' * len(programs)))
    for name, median, peak in rows:
        native = median['native, 1 core']
        print('| %s | %s | %.2f | %.2f | %.2f | %.2f |' % (
            name, ' | '.join('%.2f (%.0f)' % (median[p], peak[p]) for p in programs),
            median['npx meshcrunch'] / native, median['npx meshcrunch'] / median['npx gltfpack'],
            median['node meshcrunch'] / native, median['node meshcrunch'] / median['node gltfpack']))
    print('\nWebAssembly programs: %s' % sizes)


if __name__ == '__main__':
    main()
